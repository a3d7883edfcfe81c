#pragma once

// The vault's detail strip under the history table: for the selected entry, what the server
// says became of the package (state, downloads used of allowed, expiry in local time), and
// "Revocar" while it is still active.
//
// The states are asked for all the table's rows in one call, on a worker, one call at a time:
// when the rows change, when the tab comes into view, when the window is activated again while
// the tab shows, and when a row is selected whose state is older than a few seconds. A request
// made while a call runs is kept and made once that call ends. A refresh that fails keeps the
// states already known and marks them as not updated.

#include "kit/boton.h"
#include "kit/caja.h"
#include "services/supabase_service.h"

#include <QString>

#include <chrono>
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

  // The table's rows have changed to these packages: answers for the old rows are dropped and
  // the states of the new ones are asked for (nothing is asked for no rows).
  void cargar(const std::vector<std::string>& ids);
  // Asks again for the states of the current rows (or once more after the call that runs).
  void actualizar();

  // How old the known states may be when a row is selected before they are asked for again
  // (tests set 0 to ask at every selection).
  static void vigencia_en_pruebas(std::optional<std::chrono::milliseconds> vigencia);

 protected:
  void showEvent(QShowEvent* evento) override;
  bool event(QEvent* evento) override;

 private:
  void pedir();
  void mostrar();
  [[nodiscard]] bool estados_viejos() const;
  [[nodiscard]] std::optional<std::string> id_seleccionado() const;

  dashboard::Panel& panel_;  // (QFrame has a Panel of its own)
  QTableWidget* tabla_;
  QLabel* estado_ = nullptr;
  QLabel* descargas_ = nullptr;
  QWidget* sin_actualizar_ = nullptr;
  QLabel* caducidad_ = nullptr;
  Boton* revocar_ = nullptr;

  std::vector<std::string> ids_;                                    // the table's rows
  std::map<std::string, EstadoPaquete> estados_;                    // the newest answer that came
  std::optional<std::chrono::steady_clock::time_point> sabido_en_;  // when it came
  bool fallo_ = false;      // the newest refresh failed: what is shown may be out of date
  bool en_curso_ = false;   // a call is running
  bool pendiente_ = false;  // asked for again while it runs
  int generacion_ = 0;      // bumped when the rows change; older answers are dropped
};

}  // namespace velquin::views::dashboard
