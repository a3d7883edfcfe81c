#pragma once

// The account tile at the foot of the dashboard's sidebar: a button read as "Cuenta" that opens
// a small menu with the signed-in address (text, not a control) and "Cerrar sesión", which
// leaves the session and goes back to the login screen.

#include "kit/boton.h"

class QWidget;

namespace velquin::views {

class CapaDialogo;

namespace dashboard {

class Panel;

// An entry of a menu: a text button that screen readers read as a menu item named by its text,
// which their press action presses. Keys and clicks work as on any button.
class EntradaMenu : public Boton {
  Q_OBJECT
 public:
  EntradaMenu(const QString& texto, const QString& icono);
};

// The tile: 40 x 40, the accent's fill, corner radius 12, the initials in bold white; read by
// screen readers as a menu button named "Cuenta". Enter, Space or a click opens the menu.
class BotonCuenta : public Boton {
  Q_OBJECT
 public:
  explicit BotonCuenta(Panel& panel);
  [[nodiscard]] CapaDialogo* menu() const noexcept { return menu_; }
  [[nodiscard]] bool menu_abierto() const;
  void abrir_menu();

 private:
  void avisar_despliegue();
  Panel& panel_;
  CapaDialogo* menu_ = nullptr;
};

// Signs out: the session leaves memory at once (its holder takes none from then on, also from
// a renewal still running on a worker), the results of calls still running on this screen are
// not applied, and the window opens the login screen with a fresh holder. Refused, with a bar
// that says why, while a send runs.
void cerrar_sesion(Panel& panel, QWidget* pantalla);

}  // namespace dashboard
}  // namespace velquin::views
