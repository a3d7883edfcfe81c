/*
 * Sorts a picked path into one of the four kinds, following links through stat as opening would,
 * and gives the card's sentence for a rejected kind. A path that cannot be stat'ed, or is neither
 * a folder nor a regular file, stays ilegible with only its name filled in.
 */
#include "views/dashboard_transfer_eleccion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velquin::views::dashboard {

Eleccion examinar_eleccion(const QString& ruta) {
  Eleccion e;
  e.nombre = QFileInfo(QDir::cleanPath(ruta)).fileName();
  const QByteArray nativa = QFile::encodeName(ruta);
  struct stat st {};
  if (::stat(nativa.constData(), &st) != 0) return e;
  if (S_ISDIR(st.st_mode)) {
    e.tipo = TipoEleccion::carpeta;
    return e;
  }
  if (!S_ISREG(st.st_mode)) return e;
  // The size is set before the open, so a sin_permiso pick still shows its weight on the card.
  e.bytes = static_cast<std::uint64_t>(st.st_size);
  // O_NONBLOCK: should the path have become a fifo meanwhile, opening it does not wait.
  const int fd = ::open(nativa.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Any other errno, such as a file removed since the stat, counts as ilegible.
    e.tipo = errno == EACCES || errno == EPERM ? TipoEleccion::sin_permiso : TipoEleccion::ilegible;
    return e;
  }
  ::close(fd);
  e.tipo = TipoEleccion::archivo;
  return e;
}

QString motivo_rechazo(TipoEleccion tipo) {
  switch (tipo) {
    case TipoEleccion::carpeta:
      return QStringLiteral("Las carpetas no se pueden enviar: comprímela primero.");
    case TipoEleccion::sin_permiso:
      return QStringLiteral("No tienes permiso para leer este archivo.");
    case TipoEleccion::archivo:
    case TipoEleccion::ilegible:
      break;
  }
  return {};
}

}  // namespace velquin::views::dashboard
