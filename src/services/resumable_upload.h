#pragma once

// The resumable upload of one package through the storage's TUS 1.0.0 endpoint: create the
// upload, send the package in 6 MiB chunks read straight from its file, and after a dropped
// connection, a time-out, a 5xx or the server's lock (409) ask the server for its offset (HEAD)
// and go on from there, waiting a little longer before each retry.

#include "services/avance_subida.h"
#include "services/cancelacion.h"
#include "services/http_client.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velquin {

// Every chunk but the last is exactly this long (what the hosted storage asks for).
inline constexpr std::uint64_t kTamanoTrozoTus = 6u * 1024 * 1024;
// Packages larger than this go up through the resumable endpoint; the rest in one request.
inline constexpr std::uint64_t kUmbralSubidaReanudable = kTamanoTrozoTus;

// 0, 1, 3, 5 and 10 s: five retries and 19 s of waiting at most before a step is given up.
[[nodiscard]] std::vector<std::chrono::milliseconds> esperas_reintento_por_defecto();
// Reads a list such as "0,1000,3000" (milliseconds); nothing when it is not one.
[[nodiscard]] std::optional<std::vector<std::chrono::milliseconds>> leer_esperas(
    const std::string& texto);

// What a step of the upload does with the reply it got.
enum class Reaccion { hecho, reintentar, fallar };
// `esperado` is the step's success status (201 create, 204 chunk, 200 offset query). A dropped
// connection or a time-out, a 5xx, 408, 429, and, except on creation, the server's 409 lock or
// offset conflict are worth retrying; every other reply ends the upload.
[[nodiscard]] Reaccion reaccion_tus(const HttpResponse& r, long esperado, bool creacion);

// The Upload-Metadata header: "key base64(value)" pairs joined by commas.
[[nodiscard]] std::string metadatos_tus(
    const std::vector<std::pair<std::string, std::string>>& pares);

// Where the chunk that starts at `offset` ends: the next multiple of the chunk size, or the end
// of the package. A chunk resumed part-way is shortened so that later ones line up again.
[[nodiscard]] std::uint64_t fin_trozo(std::uint64_t offset, std::uint64_t longitud);

// A plain value.
struct ResultadoTus {
  bool ok = false;
  bool cancelada = false;
  // Cancelled after the server may already have stored the whole object (its upload was gone
  // when it was abandoned).
  bool objeto_quiza_guardado = false;
  HttpResponse ultima;  // the reply (or transport failure) that ended a failed upload
  std::string detalle;  // a cause of our own when `ultima` does not tell it
  int creaciones = 0;   // creation requests made
};

// The thread that calls subir() only, the same one that uses the client and the callbacks of
// its Entorno; only the cancel is set from elsewhere.
class SubidaReanudable {
 public:
  using Cabeceras = std::vector<std::pair<std::string, std::string>>;

  struct Entorno {
    HttpClient* cliente = nullptr;
    std::string url_base;  // the project address, without a trailing slash
    // apikey and Authorization for the next request; a token that would expire within
    // `margen_segundos` is renewed first.
    std::function<Cabeceras(std::int64_t margen_segundos)> cabeceras;
    // Given a refused reply: true when it refused the token and a new one is now in place.
    // Called once per upload at most.
    std::function<bool(const HttpResponse&)> renovar_si_rechazado;
    std::vector<std::chrono::milliseconds> esperas = esperas_reintento_por_defecto();
    const Cancelacion* cancelacion = nullptr;
    // Bytes of the package sent so far (never going back), and each retry as it starts.
    ProgresoSubida progreso;
  };

  explicit SubidaReanudable(Entorno entorno);

  // Uploads `longitud` bytes of the open file `fd` as `objeto` of `bucket`, without overwriting.
  [[nodiscard]] ResultadoTus subir(const std::string& bucket, const std::string& objeto, int fd,
                                   std::uint64_t longitud);

 private:
  [[nodiscard]] HttpRequest peticion(const std::string& metodo, const std::string& url) const;
  [[nodiscard]] std::optional<std::string> crear(const std::string& bucket,
                                                 const std::string& objeto, std::uint64_t longitud,
                                                 ResultadoTus& res);
  // After a failed step: true when the caller should go on (after a refresh or a wait).
  [[nodiscard]] bool seguir_tras_fallo(const HttpResponse& r, Reaccion reaccion,
                                       std::size_t& fallos);
  // Waits, waking early for a cancel; false when cancelled.
  [[nodiscard]] bool esperar(std::chrono::milliseconds espera) const;
  // DELETE of an upload that will not be finished; true when the server no longer had it.
  bool abandonar(const std::string& ubicacion);
  // Reports the bytes sent; also, once, that a retry has reconnected.
  void informar(std::uint64_t almacenados);
  // Reports that retry `n` (from 1) of the schedule is under way.
  void informar_reintento(std::size_t n);
  [[nodiscard]] bool cancelado() const noexcept { return cancelada(entorno_.cancelacion); }

  Entorno entorno_;
  bool renovado_ = false;
  std::uint64_t informado_ = 0;
  std::uint64_t longitud_ = 0;
  int reintento_ = 0;  // the retry last reported, 0 once the upload is moving again
};

}  // namespace velquin
