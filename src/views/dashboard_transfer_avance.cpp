#include "views/dashboard_transfer_avance.h"

#include <QLabel>
#include <QTimer>

#include <chrono>

namespace velquin::views::dashboard {

namespace {

using namespace std::chrono_literals;

// Four readings a second: the figure moves smoothly, and the window has nothing else to do.
constexpr auto kIntervalo = 250ms;

}  // namespace

void BuzonAvance::dejar(const AvanceSubida& avance) {
  std::lock_guard cierre(m_);
  ultimo_ = avance;
  if (avance.reconectando()) reintento_ = avance;
}

BuzonAvance::Lectura BuzonAvance::leer() {
  std::lock_guard cierre(m_);
  Lectura l{ultimo_, reintento_};
  reintento_.reset();
  return l;
}

SeguimientoSubida::SeguimientoSubida(QLabel* texto, QObject* parent)
    : QObject(parent), texto_(texto), reloj_(new QTimer(this)) {
  reloj_->setInterval(kIntervalo);
  connect(reloj_, &QTimer::timeout, this, [this] { leer(); });
}

std::shared_ptr<BuzonAvance> SeguimientoSubida::empezar() {
  buzon_ = std::make_shared<BuzonAvance>();
  ritmo_.reiniciar();
  texto_->clear();
  texto_->hide();
  reloj_->start();
  return buzon_;
}

void SeguimientoSubida::parar() {
  reloj_->stop();
  buzon_.reset();
  texto_->hide();
}

void SeguimientoSubida::leer() {
  if (!buzon_) return;
  const BuzonAvance::Lectura l = buzon_->leer();
  if (!l.ultimo) return;  // still sealing: nothing has gone out yet
  // A retry begun since the last reading shows for one reading at least, even if it has
  // reconnected already.
  const AvanceSubida& a = l.reintento ? *l.reintento : *l.ultimo;
  if (a.reconectando()) {
    // The rate of the bytes before the break says nothing of the link after it.
    ritmo_.reiniciar();
    texto_->setText(texto_progreso(a, std::nullopt));
  } else {
    ritmo_.anotar(MedidorRitmo::Reloj::now(), a.enviados);
    texto_->setText(texto_progreso(a, ritmo_.bytes_por_segundo()));
  }
  texto_->show();
}

}  // namespace velquin::views::dashboard
