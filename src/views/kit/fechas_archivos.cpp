#include "kit/fechas_archivos.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>

namespace velquin::views {

namespace {

// The column in which QFileSystemModel puts a file's modification date.
constexpr int kColumnaFecha = 3;

}  // namespace

QString texto_fecha_archivo(const QDateTime& cuando) {
  if (!cuando.isValid()) return {};
  return cuando.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

QVariant FechasArchivos::data(const QModelIndex& indice, int rol) const {
  if (rol == Qt::DisplayRole && indice.column() == kColumnaFecha) {
    if (const auto* archivos = qobject_cast<const QFileSystemModel*>(sourceModel())) {
      return texto_fecha_archivo(archivos->lastModified(mapToSource(indice)));
    }
  }
  return QIdentityProxyModel::data(indice, rol);
}

bool mostrar_fechas_propias(QFileDialog* dialogo) {
  if (qobject_cast<FechasArchivos*>(dialogo->proxyModel())) return true;
  auto* fechas = new FechasArchivos(dialogo);
  // The dialog takes the model only when it draws its own views.
  dialogo->setProxyModel(fechas);
  if (dialogo->proxyModel() == fechas) return true;
  delete fechas;
  return false;
}

}  // namespace velquin::views
