#include "views/file_picker.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QPointer>
#include <QWidget>

namespace velquin::views {

namespace {

FilePicker::Respuesta& respuesta_de_prueba() {
  static FilePicker::Respuesta respuesta;
  return respuesta;
}

}  // namespace

FilePicker::FilePicker(QWidget* ventana) : QObject(ventana), dialogo_(new QFileDialog(ventana)) {
  setObjectName(QStringLiteral("file_picker"));
  dialogo_->setObjectName(QStringLiteral("selector"));
  dialogo_->setFileMode(QFileDialog::ExistingFile);
  dialogo_->setAcceptMode(QFileDialog::AcceptOpen);
  dialogo_->setWindowTitle(QString());
  // Runs before the caller's handler, whichever way the dialog closed.
  connect(dialogo_, &QDialog::finished, this, &FilePicker::devolver_foco);
}

void FilePicker::devolver_foco() {
  // The name field's completion list is a popup window of its own. When Enter accepts a typed
  // name it is still open after the dialog has gone, and as the active popup it keeps the
  // keyboard from the window and swallows the next click. Close it with the dialog.
  for (QCompleter* c : dialogo_->findChildren<QCompleter*>()) {
    if (QAbstractItemView* lista = c->popup(); lista && lista->isVisible()) lista->hide();
  }
  if (QWidget* ventana = dialogo_->parentWidget() ? dialogo_->parentWidget()->window() : nullptr) {
    ventana->activateWindow();
    ventana->raise();
  }
}

FilePicker* FilePicker::de(QWidget* ventana) {
  if (auto* existente = ventana->findChild<FilePicker*>(QStringLiteral("file_picker"),
                                                        Qt::FindDirectChildrenOnly)) {
    return existente;
  }
  return new FilePicker(ventana);
}

void FilePicker::abrir(QObject* contexto, AlCerrar al_cerrar) {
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
}

void FilePicker::responder_en_pruebas(Respuesta respuesta) {
  respuesta_de_prueba() = std::move(respuesta);
}

}  // namespace velquin::views
