#pragma once

// What a picked path is, seen before the card shows it: a file that can be sent, a folder, a
// file the user may not read, or something whose size cannot be read.

#include <QString>

#include <cstdint>

namespace velquin::views::dashboard {

enum class TipoEleccion {
  archivo,      // a regular file this user can open for reading
  carpeta,      // a folder (dropped on the card)
  sin_permiso,  // a regular file whose opening for reading is refused (EACCES, EPERM)
  ilegible,     // gone, or not a regular file, or its size cannot be read
};

struct Eleccion {
  TipoEleccion tipo = TipoEleccion::ilegible;
  QString nombre;           // the last component of the path
  std::uint64_t bytes = 0;  // for archivo and sin_permiso
};

// Looks at the path (through a link, as opening it would) and tries to open a regular file for
// reading, closing it at once.
[[nodiscard]] Eleccion examinar_eleccion(const QString& ruta);

// The card's sentence for a pick that cannot be sent, empty for archivo and ilegible.
[[nodiscard]] QString motivo_rechazo(TipoEleccion tipo);

}  // namespace velquin::views::dashboard
