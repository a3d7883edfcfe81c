#pragma once

// A question with two answers, in the look of the rest of the program: a rounded card in the
// theme's colours over the window (modal to that window only), a bold title, the message, and
// two buttons, with no stock icon. The safe answer has the focus when it opens, so Enter or
// Space gives it; Esc gives it too; Tab moves between the answers.
//
//   auto* d = new DialogoConfirmacion(ventana, {.titulo = "¿Salir?", ...});
//   connect(d, &QDialog::accepted, ...);  d->open();

#include <QColor>
#include <QDialog>
#include <QString>

namespace velquin::views {

class Boton;
class Parrafo;

struct OpcionesConfirmacion {
  QString titulo;
  QString mensaje;
  QString texto_accion;  // the answer that does something (accept)
  QString icono_accion = QStringLiteral("CHECK");
  QString texto_seguro;  // the answer that leaves things as they are (reject)
  // The action undoes or loses something: its button is red instead of the accent.
  bool accion_peligrosa = true;
  // Theme colours (the dashboard's by default).
  QColor fondo{0x1a, 0x1f, 0x2e};
  QColor borde{255, 255, 255, 38};
  QColor acento{0x5c, 0x3c, 0xfa};
  QColor peligro{0xd3, 0x2f, 0x2f};
  QColor texto_tenue{255, 255, 255, 179};
};

class DialogoConfirmacion : public QDialog {
  Q_OBJECT
 public:
  DialogoConfirmacion(QWidget* ventana, const OpcionesConfirmacion& opciones);

  [[nodiscard]] Boton* boton_accion() const noexcept { return accion_; }
  [[nodiscard]] Boton* boton_seguro() const noexcept { return seguro_; }
  [[nodiscard]] QString titulo() const { return opciones_.titulo; }
  [[nodiscard]] QString mensaje() const { return opciones_.mensaje; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  // Enter presses the button with the focus (the safe one unless Tab moved it); Esc rejects.
  void keyPressEvent(QKeyEvent* e) override;

 private:
  OpcionesConfirmacion opciones_;
  Boton* accion_;
  Boton* seguro_;
};

}  // namespace velquin::views
