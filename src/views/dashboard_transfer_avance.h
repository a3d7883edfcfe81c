#pragma once

// The upload's progress, from the worker that sends to the text beside the busy ring. The
// worker only leaves its latest report in a mailbox; the window's thread reads it a few times
// a second while the send runs, so no amount of reports can flood the window's event queue.

#include "services/avance_subida.h"
#include "views/formato_progreso.h"

#include <QObject>

#include <memory>
#include <mutex>
#include <optional>

class QLabel;
class QTimer;

namespace velquin::views::dashboard {

// Any thread.
class BuzonAvance {
 public:
  struct Lectura {
    std::optional<AvanceSubida> ultimo;     // the latest report
    std::optional<AvanceSubida> reintento;  // a retry begun since the last reading, if any
  };

  void dejar(const AvanceSubida& avance);
  // The latest report, and the last retry reported since the previous call (even one that
  // has reconnected meanwhile, so that a quick retry is seen too).
  [[nodiscard]] Lectura leer();

 private:
  std::mutex m_;
  std::optional<AvanceSubida> ultimo_;
  std::optional<AvanceSubida> reintento_;
};

// Lives on the window's thread, a child of the tab's state.
class SeguimientoSubida : public QObject {
 public:
  SeguimientoSubida(QLabel* texto, QObject* parent);

  // A fresh mailbox for the send that starts; the text shows its reports until parar().
  [[nodiscard]] std::shared_ptr<BuzonAvance> empezar();
  // Hides the text; later reports of the old mailbox are not read.
  void parar();

 private:
  void leer();

  QLabel* texto_;
  QTimer* reloj_;
  std::shared_ptr<BuzonAvance> buzon_;
  MedidorRitmo ritmo_;
};

}  // namespace velquin::views::dashboard
