#pragma once

// The login screen's "¿Has olvidado tu contraseña?" dialog: asks for the account's e-mail
// address (prefilled from the login form), sends the backend's password-recovery request on a
// worker with that address alone, and then says MENSAJE_RECUPERACION whatever the server
// answered, so that the dialog never tells which addresses have an account. Only a request that
// reached no server says so, since then nothing was sent and there is nothing to hide.

#include "views/capa_dialogo.h"

#include <QString>

namespace velquin::views {

class AnilloProgreso;
class Boton;
class CampoTexto;
class Parrafo;

class DialogoRecuperacion : public CapaDialogo {
  Q_OBJECT

 public:
  // `duena`: the login screen, whose life the dialog shares.
  explicit DialogoRecuperacion(QWidget* duena);

  // Shows the form with `correo` in its field; the focus goes back to `origen` on closing.
  void abrir_con(const QString& correo, QWidget* origen);

  [[nodiscard]] CampoTexto* campo() const noexcept { return campo_; }
  [[nodiscard]] bool ocupado() const;

 private:
  void enviar();
  void mostrar_formulario(bool visible);
  CampoTexto* campo_;
  Parrafo* explicacion_;
  Parrafo* error_;
  Parrafo* respuesta_;
  Boton* cancelar_;
  Boton* enviar_;
  AnilloProgreso* anillo_;
  int peticion_ = 0;  // each opening starts anew; an older request's answer is dropped
};

}  // namespace velquin::views
