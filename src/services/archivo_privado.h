#pragma once

// Files that only their owner may read or write, such as the history of sends (it lists the
// names of the files sent).

#include <string>

namespace velquin {

// Creates the file at `ruta` with mode 0600 when it does not exist, so that SQLite then opens
// it as an empty database (and gives its journal the same mode), and takes every permission of
// group and others away from an existing one owned by this user, and from the side files SQLite
// leaves beside it ("-journal", "-wal", "-shm"). A file that cannot be created is left to the
// caller's own open to report; a mode that cannot be narrowed is reported on standard output.
void asegurar_archivo_privado(const std::string& ruta);

}  // namespace velquin
