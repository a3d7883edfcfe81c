#pragma once

// A small RAII layer over libcurl's easy interface: one reusable connection per client,
// request and response as plain values, transport failures returned as values (never thrown).
// TLS peers are always verified; there is no switch to turn that off.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velquin {

// Called during a body upload with the bytes sent so far and the total body size.
using ProgresoHttp = std::function<void(std::uint64_t enviados, std::uint64_t total)>;

// A body read from an open file descriptor: `longitud` bytes from `inicio`, read with pread in
// small pieces (the descriptor's own offset is never moved, so one descriptor serves many
// requests). The caller keeps the descriptor open for the request.
struct TramoArchivo {
  int fd = -1;
  std::uint64_t inicio = 0;
  std::uint64_t longitud = 0;
};

// Used from one thread at a time; moved between threads freely.
struct HttpRequest {
  std::string metodo = "GET";
  std::string url;
  // Sent as "name: value". An empty value sends "name:" so that libcurl drops a header it
  // would otherwise add on its own (e.g. "Expect").
  std::vector<std::pair<std::string, std::string>> cabeceras;
  // A small body held in memory (JSON). Ignored when `cuerpo_archivo` is set.
  std::string cuerpo;
  // A body streamed from this file in small pieces; the file is never read whole.
  std::optional<std::string> cuerpo_archivo;
  // A body streamed from part of an open file. Ignored when `cuerpo_archivo` is set.
  std::optional<TramoArchivo> cuerpo_tramo;
  // Overall limit for the whole exchange; nothing means no overall limit (large uploads are
  // guarded by the client's stall limit instead).
  std::optional<std::chrono::milliseconds> tiempo_limite;
  ProgresoHttp progreso;
  // Polled during the exchange (several times a second); returning true aborts it, which the
  // reply reports as ErrorHttp::abortada.
  std::function<bool()> abortar;
};

// Why a request produced no HTTP reply. Only the client maps libcurl's own codes onto these.
enum class ErrorHttp {
  ninguno,           // a reply came (whatever its status)
  sin_conexion,      // the host could not be resolved or did not accept the connection
  tiempo_agotado,    // the connection, the whole exchange or a stalled transfer ran out of time
  tls,               // the secure channel could not be set up or the certificate was refused
  conexion_cortada,  // the connection broke off before the reply was complete
  abortada,          // stopped on the request's own `abortar` (or a failing progress callback)
  archivo_local,     // the body file could not be opened or read on this machine
  otro,              // anything else the transport reports (bad address, other protocols, ...)
};

// A transport failure as a value: its kind, and a one-line text (libcurl's detailed text, or
// our own in Spanish for `archivo_local`). True when there is a failure.
struct FalloHttp {
  ErrorHttp tipo = ErrorHttp::ninguno;
  std::string mensaje;
  [[nodiscard]] explicit operator bool() const noexcept { return tipo != ErrorHttp::ninguno; }
};

struct HttpResponse {
  long estado = 0;  // the HTTP status; 0 when no reply came (see `fallo`)
  std::string cuerpo;
  FalloHttp fallo;
  bool cuerpo_cortado = false;  // the reply was longer than the client keeps
  // The final reply's header lines, names as sent.
  std::vector<std::pair<std::string, std::string>> cabeceras;

  [[nodiscard]] bool transporte_ok() const noexcept { return !fallo; }
  // The first header of that name (any case), or nothing.
  [[nodiscard]] std::optional<std::string> cabecera(const std::string& nombre) const;
};

struct HttpClientOptions {
  std::chrono::milliseconds tiempo_conexion{10'000};
  // Abort when fewer than `bytes_minimos` per second move for `tiempo_lento`.
  long bytes_minimos = 1;
  std::chrono::seconds tiempo_lento{30};
  // An additional CA bundle (PEM) to trust, besides the system's; empty means none.
  std::string archivo_ca;
  // Reply bodies are cut at this size: the service's replies are small JSON documents.
  std::size_t max_bytes_respuesta = 4u << 20;
};

// One libcurl handle: used from one thread at a time (the owner's), moved between threads freely.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions opciones = {});
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Performs one request on the client's handle (connections are kept between calls).
  // Never throws for network or HTTP failures; see HttpResponse::fallo.
  [[nodiscard]] HttpResponse ejecutar(const HttpRequest& peticion);

  [[nodiscard]] const HttpClientOptions& opciones() const noexcept { return opciones_; }

 private:
  struct Estado;
  HttpClientOptions opciones_;
  std::unique_ptr<Estado> estado_;
};

// The parts of an absolute http(s) address that the client cares about. A plain value.
struct UrlInfo {
  std::string esquema;    // "http" or "https", lower case
  std::string anfitrion;  // the host, without IPv6 brackets
  bool local = false;     // the host is this machine (a loopback address or "localhost")
  std::string base;       // scheme://authority[/path], without a trailing slash
};

// Parses an absolute http(s) address without user info, query or fragment.
// Returns nothing for anything else.
[[nodiscard]] std::optional<UrlInfo> analizar_url(const std::string& url);

}  // namespace velquin
