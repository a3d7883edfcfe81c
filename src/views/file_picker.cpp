#include "views/file_picker.h"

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
