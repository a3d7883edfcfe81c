#pragma once

// The transfer tab's audit dialog: laid over the whole window with a dimmed barrier; a click on
// the barrier (outside the dialog), Esc or "Cerrar" closes it. Not modal for the program:
// nothing waits on it. While open it holds the keyboard focus (Tab cycles inside it) and, once
// closed, gives the focus back to the control that had it before.

#include <QPointer>
#include <QWidget>

class QPlainTextEdit;

namespace velquin::views {
class Boton;
class Caja;
}  // namespace velquin::views

namespace velquin::views::dashboard {

class DialogoAuditoria : public QWidget {
  Q_OBJECT

 public:
  // `duena`: the control whose life the dialog shares.
  explicit DialogoAuditoria(QWidget* duena);

  void set_muestra(const QString& base64);
  [[nodiscard]] QString muestra() const;

  // Covers the window's content and shows the dialog. The focus goes back to `origen` on
  // closing (by default, to whatever had it).
  void abrir(QWidget* origen = nullptr);
  // Hides the dialog and its barrier, gives the focus back and emits cerrado().
  void cerrar();

  [[nodiscard]] Caja* tarjeta() const noexcept { return tarjeta_; }
  [[nodiscard]] Boton* boton_cerrar() const noexcept { return cerrar_; }

 signals:
  void cerrado();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void ajustar();
  QWidget* duena_;
  Caja* tarjeta_;
  Boton* cerrar_;
  QPlainTextEdit* texto_codigo_cifrado_;
  QPointer<QWidget> foco_previo_;
};

}  // namespace velquin::views::dashboard
