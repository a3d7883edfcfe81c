#pragma once

// Watches every open connection of the transport and closes those whose request head takes too
// long (counted from the connection's start or its last reply) or whose body comes too slowly.
// libmicrohttpd's own time-out restarts with every byte, so a client that drips would keep a
// connection forever without this.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

namespace velquin::backend {

struct Conexion {
  enum Fase : int { cabeza, cuerpo, ocupada };
  int fd = -1;
  std::atomic<int> fase{cabeza};
  std::atomic<std::int64_t> desde_ms{0};  // when the wait for the head began
  std::atomic<std::uint64_t> bytes_cuerpo{0};
  // The watchdog's own: the body window being measured.
  std::int64_t ventana_ms = 0;
  std::uint64_t ventana_bytes = 0;
  bool cortada = false;

  void esperar_cabeza();  // the connection waits for a request head from now on
};

[[nodiscard]] std::int64_t ahora_ms();

class Vigilante {
 public:
  Vigilante(std::chrono::milliseconds plazo_cabeza, std::chrono::milliseconds ventana_cuerpo,
            std::uint64_t minimo_por_ventana)
      : plazo_cabeza_ms_(plazo_cabeza.count()),
        ventana_ms_(ventana_cuerpo.count()),
        minimo_(minimo_por_ventana) {}
  ~Vigilante() { parar(); }
  Vigilante(const Vigilante&) = delete;
  Vigilante& operator=(const Vigilante&) = delete;

  void iniciar();
  void parar();
  void alta(Conexion* c);
  // After this returns the watchdog no longer touches `c` (or its socket).
  void baja(Conexion* c);

 private:
  void bucle();
  void revisar(Conexion& c, std::int64_t ahora);

  const std::int64_t plazo_cabeza_ms_;
  const std::int64_t ventana_ms_;
  const std::uint64_t minimo_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<Conexion*> conexiones_;
  std::thread hilo_;
  bool parando_ = false;
};

}  // namespace velquin::backend
