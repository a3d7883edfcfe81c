#pragma once

// The local backend's HTTP transport: libmicrohttpd owns the sockets (epoll event threads,
// bounded memory per connection, a deep listen queue, pipelined requests answered in order) and
// hands each request whose head is complete to a worker, which runs the routes over an
// httplib::Stream. A watchdog bounds how long a request head may take, counted from the
// connection's last reply (so it also bounds idle keep-alive), and how slowly a body may come.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velquin::backend {

// libmicrohttpd's event threads.
inline constexpr unsigned kHilosEventos = 4;
// Threads that run the routes, at most.
inline constexpr std::size_t kTrabajadoresMax = 256;
// Memory of one connection for its request head and its read and write buffers; a request line
// or header block that does not fit is answered with 414 or 431.
inline constexpr std::size_t kMemoriaConexion = 64 * 1024;
// Open connections at most (further ones are accepted and closed at once).
inline constexpr unsigned kConexionesMax = 4000;
// Connections waiting to be accepted.
inline constexpr int kColaEscucha = 4096;
// Whole time from a connection's start, or its last reply, to the end of the next head.
inline constexpr std::chrono::seconds kPlazoCabeza{10};
// A connection on which nothing moves either way for this long is closed.
inline constexpr unsigned kInactividadSegundos = 30;
// A body must bring at least this many bytes in every window of this length (while the server
// is ready for them), or its connection is closed.
inline constexpr std::chrono::seconds kVentanaCuerpo{10};
inline constexpr std::uint64_t kCuerpoMinimoPorVentana = 16 * 1024;
// Body bytes still read and dropped after a reply came early; past them the connection closes.
inline constexpr std::uint64_t kDescarteMax = 1024 * 1024;

struct OpcionesTransporte {
  std::string host = "127.0.0.1";
  int puerto = 0;  // 0: any free port
  // HTTPS when both are given (PEM text).
  std::string certificado_pem;
  std::string clave_pem;
};

class TransporteMhd {
 public:
  // Runs the routes of one request over the stream (head first, then body; the reply is
  // written back to it).
  using Procesar = std::function<void(httplib::Stream&)>;

  TransporteMhd(OpcionesTransporte opciones, Procesar procesar);
  ~TransporteMhd();
  TransporteMhd(const TransporteMhd&) = delete;
  TransporteMhd& operator=(const TransporteMhd&) = delete;

  // Binds and starts serving; throws std::runtime_error when it cannot.
  void iniciar();
  // Ends every connection and waits for the workers. Safe to call twice.
  void parar();
  [[nodiscard]] int puerto() const;
  // The listening socket (valid while serving).
  [[nodiscard]] int socket_escucha() const;

  struct Estado;

 private:
  std::unique_ptr<Estado> e_;
};

// Whether the installed libmicrohttpd can serve HTTPS.
[[nodiscard]] bool transporte_admite_tls();

}  // namespace velquin::backend
