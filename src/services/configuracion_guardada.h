#pragma once

// The settings a user types in when the program has none: the project address and its public
// key, checked as at start-up and kept in the working folder's ".env" (mode 0600), where the
// next start reads them. No Qt here; a settings form calls these.

#include <filesystem>
#include <string>

namespace velquin {

enum class EstadoGuardado {
  guardada,    // the file holds the two settings, and this process's environment too
  no_valida,   // refused by the start-up checks; `mensaje` says why (shown beside the form)
  no_escrita,  // the file could not be written; `mensaje` says why, nothing was changed
};

struct ResultadoGuardado {
  EstadoGuardado estado = EstadoGuardado::no_valida;
  std::string mensaje;  // empty when saved
};

// "" when the program would start with this address and key, otherwise the start-up message
// (an address that is not absolute https://, plain http:// away from this machine, a key with
// control characters or with the service role's powers, an unreadable SUPABASE_CA_FILE).
// Blanks around either value are ignored.
[[nodiscard]] std::string problema_configuracion(const std::string& url, const std::string& clave);

// Checks the two values as problema_configuracion() does, then writes them into `archivo` as
// SUPABASE_URL and SUPABASE_KEY. The file is replaced whole and atomically: a new file created
// with mode 0600 beside it, written and flushed to disk, then renamed over the old one, so a
// reader sees either the old file or the new one. Other lines of an existing file (comments,
// other settings such as VELQUIN_WEB_URL) are kept in their order; earlier SUPABASE_URL and
// SUPABASE_KEY lines are dropped. A symbolic link under that name is replaced by a file of its
// own, its target left as it was. On success the two values are also set in this process's
// environment, replacing any there, so that the service built next reads them (call it when no
// other thread is reading the environment, as a settings form on the GUI thread does).
[[nodiscard]] ResultadoGuardado guardar_configuracion(
    const std::string& url, const std::string& clave,
    const std::filesystem::path& archivo = ".env");

}  // namespace velquin
