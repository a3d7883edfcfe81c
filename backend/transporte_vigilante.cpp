#include "transporte_vigilante.h"

#include <sys/socket.h>

namespace velquin::backend {
namespace {

constexpr auto kPaso = std::chrono::milliseconds(250);

}  // namespace

std::int64_t ahora_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Conexion::esperar_cabeza() {
  desde_ms = ahora_ms();
  fase = cabeza;
}

void Vigilante::iniciar() {
  std::lock_guard lock(mu_);
  parando_ = false;
  hilo_ = std::thread([this] { bucle(); });
}

void Vigilante::parar() {
  {
    std::lock_guard lock(mu_);
    parando_ = true;
  }
  cv_.notify_all();
  if (hilo_.joinable()) hilo_.join();
}

void Vigilante::alta(Conexion* c) {
  std::lock_guard lock(mu_);
  conexiones_.insert(c);
}

void Vigilante::baja(Conexion* c) {
  std::lock_guard lock(mu_);
  conexiones_.erase(c);
}

void Vigilante::revisar(Conexion& c, std::int64_t ahora) {
  if (c.cortada) return;
  const int fase = c.fase.load();
  bool cortar = false;
  if (fase == Conexion::cabeza) {
    cortar = ahora - c.desde_ms.load() > plazo_cabeza_ms_;
    c.ventana_ms = 0;
  } else if (fase == Conexion::cuerpo) {
    const std::uint64_t bytes = c.bytes_cuerpo.load();
    if (c.ventana_ms == 0) {
      c.ventana_ms = ahora;
      c.ventana_bytes = bytes;
    } else if (ahora - c.ventana_ms >= ventana_ms_) {
      cortar = bytes - c.ventana_bytes < minimo_;
      c.ventana_ms = ahora;
      c.ventana_bytes = bytes;
    }
  } else {
    c.ventana_ms = 0;  // the server, not the client, holds this one up
  }
  if (cortar) {
    // The event thread sees the end of the stream and closes the connection as usual; the
    // descriptor stays valid until baja() (the library closes it only after telling us).
    ::shutdown(c.fd, SHUT_RDWR);
    c.cortada = true;
  }
}

void Vigilante::bucle() {
  std::unique_lock lock(mu_);
  while (!parando_) {
    cv_.wait_for(lock, kPaso);
    const std::int64_t ahora = ahora_ms();
    for (Conexion* c : conexiones_) revisar(*c, ahora);
  }
}

}  // namespace velquin::backend
