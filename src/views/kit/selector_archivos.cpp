#include "kit/selector_archivos.h"

#include "kit/fechas_archivos.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace velquin::views {

namespace {

SelectorArchivos::Respuesta& respuesta_de_prueba() {
  static SelectorArchivos::Respuesta respuesta;
  return respuesta;
}

}  // namespace

SelectorArchivos::SelectorArchivos(QWidget* ventana)
    : QObject(ventana), dialogo_(new QFileDialog(ventana)) {
  setObjectName(QStringLiteral("file_picker"));
  dialogo_->setObjectName(QStringLiteral("selector"));
  dialogo_->setFileMode(QFileDialog::ExistingFile);
  dialogo_->setAcceptMode(QFileDialog::AcceptOpen);
  dialogo_->setWindowTitle(QString());
  // The user's own folder, not the working folder (which holds the history file); later
  // openings start where the last one ended.
  dialogo_->setDirectory(QDir::homePath());
  // Dates in the program's own form, not the system locale's.
  mostrar_fechas_propias(dialogo_);
  // Runs before the caller's handler, whichever way the dialog closed.
  connect(dialogo_, &QDialog::finished, this, &SelectorArchivos::devolver_foco);
}

// The name field's completion list is a popup window of its own. When Enter accepts a typed
// name before the folder has been read, the list opens again once the reading ends (Qt's
// completer retries a completion it had to hide), after the dialog has gone: as the active popup
// it keeps the keyboard from the window and swallows the next click. So the list is closed with
// the dialog, and never shown while the dialog is not.
void SelectorArchivos::vigilar_completado() {
  for (QCompleter* c : dialogo_->findChildren<QCompleter*>()) {
    if (QAbstractItemView* lista = c->popup()) lista->installEventFilter(this);
  }
}

bool SelectorArchivos::eventFilter(QObject* o, QEvent* e) {
  if (e->type() == QEvent::Show && !dialogo_->isVisible()) {
    if (auto* lista = qobject_cast<QWidget*>(o)) {
      QTimer::singleShot(0, lista, [lista, this] {
        if (!dialogo_->isVisible()) {
          lista->hide();
          devolver_foco();
        }
      });
    }
  }
  return QObject::eventFilter(o, e);
}

void SelectorArchivos::devolver_foco() {
  for (QCompleter* c : dialogo_->findChildren<QCompleter*>()) {
    if (QAbstractItemView* lista = c->popup(); lista && lista->isVisible()) lista->hide();
  }
  if (QWidget* ventana = dialogo_->parentWidget() ? dialogo_->parentWidget()->window() : nullptr) {
    ventana->activateWindow();
    ventana->raise();
  }
}

SelectorArchivos* SelectorArchivos::de(QWidget* ventana) {
  if (auto* existente = ventana->findChild<SelectorArchivos*>(QStringLiteral("file_picker"),
                                                              Qt::FindDirectChildrenOnly)) {
    return existente;
  }
  return new SelectorArchivos(ventana);
}

void SelectorArchivos::abrir(QObject* contexto, AlCerrar al_cerrar) {
  if (const auto& respuesta = respuesta_de_prueba()) {
    const QStringList rutas = respuesta();
    al_cerrar(rutas);
    return;
  }
  QPointer<QFileDialog> dialogo = dialogo_;
  connect(
      dialogo_, &QFileDialog::finished, contexto,
      [dialogo, al_cerrar = std::move(al_cerrar)](int resultado) {
        QStringList rutas;
        if (resultado == QDialog::Accepted && dialogo) rutas = dialogo->selectedFiles();
        al_cerrar(rutas);
      },
      Qt::SingleShotConnection);
  dialogo_->open();
  // Now that the dialog has its final font, its date column is measured again; and a dialog
  // that falls back to Qt's own views on opening gets its dates only now.
  mostrar_fechas_propias(dialogo_);
  vigilar_completado();
}

void SelectorArchivos::responder_en_pruebas(Respuesta respuesta) {
  respuesta_de_prueba() = std::move(respuesta);
}

}  // namespace velquin::views
