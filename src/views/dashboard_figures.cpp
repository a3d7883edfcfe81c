/*
 * Formats byte counts and package IDs for the dashboard, and asks the operating system through
 * statvfs for the free space on a path's file system.
 */
#include "views/dashboard_figures.h"

#include <QFile>

#include <sys/statvfs.h>

namespace velquin::views::dashboard {

QString texto_tamano(std::uint64_t bytes) {
  // 1048576 is 2^20; for example, 524288 / 1048576 = 0.5, shown as "0.50 MB".
  return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 2) + QStringLiteral(" MB");
}

std::optional<std::uint64_t> espacio_libre_bytes(const QString& ruta) {
  struct statvfs info {};
  const QByteArray nativa = QFile::encodeName(ruta);
  if (::statvfs(nativa.constData(), &info) != 0) return std::nullopt;
  // f_bavail counts blocks available to unprivileged users, and f_frsize is the size of each
  // block.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

QString texto_espacio_libre(std::optional<std::uint64_t> bytes) {
  if (!bytes) return QStringLiteral("-- GB");
  return QString::number(static_cast<double>(*bytes) / 1073741824.0, 'f', 1) +
         QStringLiteral(" GB");
}

QString titulo_cabecera(const QString& tooltip) { return tooltip.toUpper(); }

// An ID shorter than 15 characters is kept whole and still gets "...".
QString id_corto(const QString& id) { return id.left(15) + QStringLiteral("..."); }

}  // namespace velquin::views::dashboard
