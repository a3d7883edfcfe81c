#pragma once

// Pieces of the transfer tab about the package just sent: the "Descargas permitidas" list
// beside the lifetime, and the results panel's line with the expiry and the download limit and
// its "Revocar" button.

#include "controllers/app_controller.h"

#include <QWidget>

#include <string>

class QBoxLayout;
class QComboBox;
class QLabel;

namespace velquin::views {
class Boton;
}

namespace velquin::views::dashboard {

class Panel;

// Adds the label and the list (1 preselected, 3, 5, 10) to the lifetime box's column `caja`,
// styled like `como`; the list's current data is the limit.
[[nodiscard]] QComboBox* lista_descargas(QBoxLayout* caja, QComboBox* como);

class ResumenEnvio : public QWidget {
 public:
  explicit ResumenEnvio(Panel& panel);
  // Shows the expiry and limit of a package just sent and offers to revoke it.
  void mostrar(const DatosEnvio& datos);

 private:
  Panel& panel_;
  QLabel* texto_ = nullptr;
  Boton* revocar_ = nullptr;
  std::string id_;
};

}  // namespace velquin::views::dashboard
