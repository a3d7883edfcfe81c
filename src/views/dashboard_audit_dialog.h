#pragma once

// The transfer tab's audit dialog: laid over the whole window with a dimmed barrier; a click on
// the barrier (outside the dialog), Esc or "Cerrar" closes it. Not modal for the program:
// nothing waits on it. While open it holds the keyboard focus (Tab cycles inside it) and, once
// closed, gives the focus back to the control that had it before.

#include "views/capa_dialogo.h"

class QPlainTextEdit;

namespace velquin::views {
class Boton;
}  // namespace velquin::views

namespace velquin::views::dashboard {

class DialogoAuditoria : public CapaDialogo {
  Q_OBJECT

 public:
  // `duena`: the control whose life the dialog shares.
  explicit DialogoAuditoria(QWidget* duena);

  void set_muestra(const QString& base64);
  [[nodiscard]] QString muestra() const;

  // Covers the window's content and shows the dialog, the sample from its start. The focus
  // goes back to `origen` on closing (by default, to whatever had it).
  void abrir(QWidget* origen = nullptr);

  [[nodiscard]] Boton* boton_cerrar() const noexcept { return cerrar_; }

 private:
  Boton* cerrar_;
  QPlainTextEdit* texto_codigo_cifrado_;
};

}  // namespace velquin::views::dashboard
