/*
 * An event filter on the target widget accepts any drag that carries URLs, tells the highlight
 * handler when that state changes, and on a drop sends the result to one of three handlers. A drop
 * is checked first for one regular file, then for one folder, and the folder check runs only once
 * a folder handler is set; everything else goes to the rejection handler.
 */
#include "kit/receptor_arrastre.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace velquin::views {

ReceptorArrastre::ReceptorArrastre(QWidget* destino, AlSoltar al_soltar, AlRechazar al_rechazar)
    : QObject(destino), al_soltar_(std::move(al_soltar)), al_rechazar_(std::move(al_rechazar)) {
  // Without setAcceptDrops the widget is never sent drag events for the filter to see.
  destino->setAcceptDrops(true);
  destino->installEventFilter(this);
}

QString ReceptorArrastre::archivo_unico(const QMimeData& datos) {
  const QList<QUrl> urls = datos.urls();
  if (urls.size() != 1 || !urls.first().isLocalFile()) return {};
  const QString ruta = urls.first().toLocalFile();
  const QFileInfo info(ruta);
  // isFile rejects folders and paths that do not exist.
  if (!info.isFile()) return {};
  return ruta;
}

QString ReceptorArrastre::carpeta_unica(const QMimeData& datos) {
  const QList<QUrl> urls = datos.urls();
  if (urls.size() != 1 || !urls.first().isLocalFile()) return {};
  const QString ruta = urls.first().toLocalFile();
  return QFileInfo(ruta).isDir() ? ruta : QString();
}

void ReceptorArrastre::resaltar(bool encima) {
  // The handler runs only on a change, so repeated enters or leaves call it once.
  if (encima == resaltado_) return;
  resaltado_ = encima;
  if (al_resaltar_) al_resaltar_(encima);
}

bool ReceptorArrastre::eventFilter(QObject* objeto, QEvent* evento) {
  switch (evento->type()) {
    case QEvent::DragEnter: {
      // Anything that carries addresses is taken, so that a wrong drop can be explained.
      auto* e = static_cast<QDragEnterEvent*>(evento);
      // A drag without URLs is not accepted, so no drop is offered, yet the event is still
      // consumed.
      if (e->mimeData() && e->mimeData()->hasUrls()) {
        e->acceptProposedAction();
        resaltar(true);
      }
      return true;
    }
    case QEvent::DragLeave:
      resaltar(false);
      return true;
    case QEvent::DragMove: {
      auto* e = static_cast<QDragMoveEvent*>(evento);
      if (e->mimeData() && e->mimeData()->hasUrls()) e->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(evento);
      // The highlight is cleared before any handler runs.
      resaltar(false);
      const QString ruta = e->mimeData() ? archivo_unico(*e->mimeData()) : QString();
      const QString carpeta =
          e->mimeData() && al_soltar_carpeta_ ? carpeta_unica(*e->mimeData()) : QString();
      // The drop is accepted in every case; a refusal is reported through al_rechazar_ rather than
      // by ignoring the drop.
      e->acceptProposedAction();
      if (!ruta.isEmpty()) {
        al_soltar_(ruta);
      } else if (!carpeta.isEmpty()) {
        al_soltar_carpeta_(carpeta);
      } else {
        al_rechazar_();
      }
      return true;
    }
    default:
      return QObject::eventFilter(objeto, evento);
  }
}

}  // namespace velquin::views
