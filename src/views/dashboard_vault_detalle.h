#pragma once

// The vault's detail strip under the history table: for the selected entry, what the server
// says became of the package (state, downloads used of allowed, expiry in local time), and
// "Revocar" while it is still active.

#include "kit/boton.h"
#include "kit/caja.h"
#include "services/supabase_service.h"

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QTableWidget;

namespace velquin::views::dashboard {

class Panel;

class DetalleBoveda : public Caja {
 public:
  DetalleBoveda(dashboard::Panel& panel, QTableWidget* tabla);

  // Asks the server for the states of the packages listed (after every refresh of the table).
  void cargar(const std::vector<std::string>& ids);

 private:
  void mostrar();
  [[nodiscard]] std::optional<std::string> id_seleccionado() const;

  dashboard::Panel& panel_;  // (QFrame has a Panel of its own)
  QTableWidget* tabla_;
  QLabel* estado_ = nullptr;
  QLabel* descargas_ = nullptr;
  QLabel* caducidad_ = nullptr;
  Boton* revocar_ = nullptr;
  std::map<std::string, EstadoPaquete> estados_;
  bool consultando_ = false;
  bool sin_conexion_ = false;
  int consulta_ = 0;  // the newest request; older answers are dropped
};

}  // namespace velquin::views::dashboard
