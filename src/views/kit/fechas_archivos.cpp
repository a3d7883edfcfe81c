#include "kit/fechas_archivos.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeView>

#include <algorithm>

namespace velquin::views {

namespace {

// The column in which QFileSystemModel puts a file's modification date.
constexpr int kColumnaFecha = 3;

// The width a date's cell takes in `arbol`, measured as its delegate measures a cell: the text
// in the view's font and the style's margins around it. Digits share one width in the
// interface's fonts, so any date gives the width of all.
int ancho_celda_fecha(const QTreeView* arbol) {
  QStyleOptionViewItem opcion;
  opcion.initFrom(arbol);
  opcion.font = arbol->font();
  opcion.fontMetrics = QFontMetrics(opcion.font);
  opcion.features = QStyleOptionViewItem::HasDisplay;
  opcion.text = texto_fecha_archivo(QDateTime(QDate(2026, 12, 28), QTime(20, 48)));
  return arbol->style()->sizeFromContents(QStyle::CT_ItemViewItem, &opcion, QSize(), arbol).width();
}

// Qt sizes the date column for its own, shorter form of a date; it is widened to hold the whole
// date and its title. A column already wide enough, as the user may have made it, keeps its
// width.
void ensanchar_columna_fecha(QFileDialog* dialogo) {
  auto* arbol = dialogo->findChild<QTreeView*>(QStringLiteral("treeView"));
  if (!arbol) return;
  QHeaderView* cabecera = arbol->header();
  const int ancho = std::max(ancho_celda_fecha(arbol), cabecera->sectionSizeHint(kColumnaFecha));
  if (cabecera->sectionSize(kColumnaFecha) < ancho) cabecera->resizeSection(kColumnaFecha, ancho);
}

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
  if (!qobject_cast<FechasArchivos*>(dialogo->proxyModel())) {
    auto* fechas = new FechasArchivos(dialogo);
    // The dialog takes the model only when it draws its own views.
    dialogo->setProxyModel(fechas);
    if (dialogo->proxyModel() != fechas) {
      delete fechas;
      return false;
    }
  }
  ensanchar_columna_fecha(dialogo);
  return true;
}

}  // namespace velquin::views
