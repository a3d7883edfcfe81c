#pragma once

// The settings form of the start-up error screen, for a program that has no usable backend
// settings (the installed program started from the menu has none): the project address and its
// public key, checked as at start-up, saved into ".env" in the working folder (mode 0600) by
// "Guardar y continuar". A refusal is shown under the field it concerns, naming it.

#include <QWidget>

#include <exception>
#include <functional>

namespace velquin::views {

class Boton;
class CampoTexto;
class Parrafo;

class FormularioAjustes : public QWidget {
  Q_OBJECT

 public:
  // `al_guardar` runs once the settings are saved and in this process's environment.
  explicit FormularioAjustes(std::function<void()> al_guardar, QWidget* parent = nullptr);

  [[nodiscard]] CampoTexto* campo_url() const noexcept { return url_; }
  [[nodiscard]] CampoTexto* campo_clave() const noexcept { return clave_; }

 private:
  void guardar();
  // Shows `texto` under the field (or under the button when `campo` is null), and reads it out.
  void mostrar_error(CampoTexto* campo, const QString& texto);
  void limpiar_errores();

  std::function<void()> al_guardar_;
  CampoTexto* url_;
  CampoTexto* clave_;
  Parrafo* error_url_;
  Parrafo* error_clave_;
  Parrafo* error_general_;
  Boton* guardar_;
};

// Whether the form can mend the failure `e`: SUPABASE_URL or SUPABASE_KEY missing, or refused
// by the start-up checks of the address and the key (not a bad CA file, retry delays or page
// address, which the form does not hold).
[[nodiscard]] bool ajustes_remediables(const std::exception& e);

}  // namespace velquin::views
