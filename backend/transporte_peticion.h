#pragma once

// One HTTP request on its way between libmicrohttpd's event threads, which own the sockets, and
// the worker that runs the routes over an httplib::Stream (FlujoPeticion).
//
// The event thread hands the worker the request head (as the routes' parser reads it) and the
// body in bounded pieces; the worker hands back the reply head and the reply body, again in
// bounded pieces. Whichever side waits for the other either blocks (the worker, on `cv`) or is
// suspended (the connection, in libmicrohttpd), so a full buffer on either side stops that
// side and nothing grows with what a client sends.

#include <httplib.h>
#include <microhttpd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velquin::backend {

// Body bytes held for the worker at most (beyond one libmicrohttpd read).
inline constexpr std::size_t kEntradaMax = 256 * 1024;
// Reply bytes held for the socket before the worker waits (beyond one write of the routes).
inline constexpr std::size_t kSalidaMax = 1024 * 1024;

struct Peticion {
  // What a suspended connection waits for before it is resumed.
  enum class Espera { nada, trabajador, entrada, respuesta, salida };

  std::mutex mu;  // guards everything below
  std::condition_variable cv;

  MHD_Connection* conexion = nullptr;  // null once the library is done with the request
  Espera espera = Espera::nada;        // the connection is suspended while not `nada`
  const std::atomic<bool>* parando = nullptr;

  std::string uri;  // as it came, query included
  std::string cabeza;
  std::size_t cabeza_leida = 0;
  bool despachada = false;
  bool cabeza_resuelta = false;  // the first call let the body come
  bool troceado = false;         // chunked body: the routes see the chunk framing again
  std::string entrada;           // body bytes for the worker, from entrada_pos on
  std::size_t entrada_pos = 0;
  bool entrada_fin = false;
  bool cuerpo_pedido = false;    // the worker read past the head
  std::uint64_t descartado = 0;  // body bytes dropped after the reply was ready

  // The reply.
  bool cabecera_lista = false;
  int estado = 0;
  std::vector<std::pair<std::string, std::string>> cabeceras;
  std::optional<std::uint64_t> longitud;
  std::string salida;
  std::size_t salida_pos = 0;
  bool salida_fin = false;
  bool encolada = false;  // the reply is in the library's hands
  bool cerrar = false;    // close the connection after the reply
  bool cortada = false;   // end the connection without (more of) a reply
  bool trabajador_fin = false;

  std::string ip_remota;
  int puerto_remoto = 0;
  std::string ip_local;
  int puerto_local = 0;
  int fd = -1;

  [[nodiscard]] std::size_t entrada_pendiente() const { return entrada.size() - entrada_pos; }
  [[nodiscard]] std::size_t salida_pendiente() const { return salida.size() - salida_pos; }
  [[nodiscard]] bool terminada() const { return conexion == nullptr; }
  // Resumes the connection when what it waits for is there (or the request is over). Needs `mu`.
  void avisar_locked();
  // Suspends the connection until `motivo` is met. Needs `mu`; only from a library callback.
  void suspender_locked(Espera motivo);
};

// The routes' view of a request: reads give the head, then the body; writes take the reply.
class FlujoPeticion final : public httplib::Stream {
 public:
  explicit FlujoPeticion(std::shared_ptr<Peticion> p) : p_(std::move(p)) {}

  bool is_readable() const override { return true; }
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return p_->fd; }

  // Called once the routes are done: whatever was not written is not coming.
  void terminar();

 private:
  bool tomar_cabecera();  // parses the reply head gathered so far; false when malformed

  std::shared_ptr<Peticion> p_;
  std::string cabeza_respuesta_;
  bool en_cuerpo_ = false;
};

// Reads the next body bytes of `p` (past the head): how many, 0 at the body's end, -1 when the
// connection went away or the server stops. Waits until some are there.
[[nodiscard]] ssize_t leer_cuerpo(Peticion& p, char* ptr, std::size_t size);

// Marks the request this thread is running to have its connection closed after the reply.
void cerrar_conexion_tras_respuesta();
// The request this thread runs (set by the worker around the routes), or null.
[[nodiscard]] Peticion* peticion_actual();
void fijar_peticion_actual(Peticion* p);

}  // namespace velquin::backend
