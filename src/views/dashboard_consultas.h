#pragma once

// What the dashboard asks the server about packages already sent, off the GUI thread: revoking
// one (after asking the user), and the states the vault shows. Calls go through a controller of
// their own, one at a time, so that they never share a connection with a send that is running.

#include "services/supabase_service.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace velquin {
class AppController;
}

namespace velquin::views::dashboard {

class Panel;

using Estados = std::optional<std::vector<EstadoPaquete>>;

class Consultas : public QObject {
 public:
  // The panel's one instance (created on first use as the panel's child).
  static Consultas& de(Panel& panel);

  // Runs on a worker; `listo` runs on the GUI thread unless `contexto` has gone meanwhile.
  void estados(std::vector<std::string> ids, QObject* contexto, std::function<void(Estados)> listo);
  void revocar(std::string id, QObject* contexto, std::function<void(Revocacion)> listo);

 private:
  explicit Consultas(Panel& panel);
  std::shared_ptr<AppController> controlador();

  Panel& panel_;
  std::shared_ptr<AppController> controlador_;
  std::shared_ptr<std::mutex> turno_ = std::make_shared<std::mutex>();
};

// Asks "¿Revocar el paquete? Tu contacto ya no podrá descargarlo." over `origen`'s window; on
// yes revokes on a worker, reports the outcome in a bar and then calls `despues` (on no: nothing).
void pedir_revocacion(Panel& panel, QWidget* origen, const std::string& id,
                      std::function<void(Revocacion)> despues = {});

// "caduca el 18/12/2026 a las 15:25" or "caducó el …", in local time; empty when unreadable.
[[nodiscard]] QString texto_caducidad(const std::string& iso,
                                      const QDateTime& ahora = QDateTime::currentDateTime());
// "Activo", "Descargado 1 de 1", "Caducado", "Revocado".
[[nodiscard]] QString texto_estado(const EstadoPaquete& e);

}  // namespace velquin::views::dashboard
