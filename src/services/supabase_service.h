#pragma once

#include "services/cancelacion.h"
#include "services/causa_fallo.h"
#include "services/http_client.h"
#include "services/resumable_upload.h"
#include "services/sesion.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velquin {

// What a ConfigError is about, for the hint the window gives on what to fix.
enum class CausaConfig {
  sin_credenciales,  // SUPABASE_URL or SUPABASE_KEY missing or empty
  direccion_pagina,  // VELQUIN_WEB_URL cannot be used
  ajuste_invalido,   // any other setting that cannot be used
};

// Construction failures: a missing setting ("Error: Credenciales no configuradas.") or an
// address that cannot be used.
class ConfigError : public std::runtime_error {
 public:
  explicit ConfigError(const std::string& mensaje, CausaConfig causa = CausaConfig::ajuste_invalido)
      : std::runtime_error(mensaje), causa_(causa) {}
  [[nodiscard]] CausaConfig causa() const noexcept { return causa_; }

 private:
  CausaConfig causa_;
};

// (success, message)
using ResultadoOperacion = std::pair<bool, std::string>;

// Called from the uploading thread with the bytes sent so far and the total.
using ProgresoSubida = std::function<void(std::uint64_t enviados, std::uint64_t total)>;

// The service's settings. Normally read by leer_ajustes(); given directly by tools that start
// their own backend (benchmarks) or need other time-outs.
struct AjustesSupabase {
  std::string url;      // SUPABASE_URL
  std::string key;      // SUPABASE_KEY: sent, never printed
  std::string ca_file;  // SUPABASE_CA_FILE: an extra CA bundle to trust (optional)
  HttpClientOptions http;
  // The waits before each retry of a resumable upload's step (VELQUIN_UPLOAD_RETRY_DELAYS_MS,
  // milliseconds separated by commas); their number is the number of retries.
  std::vector<std::chrono::milliseconds> esperas_reintento = esperas_reintento_por_defecto();
  // Packages larger than this go through the resumable endpoint (benchmarks raise it to compare
  // with the single request).
  std::uint64_t umbral_reanudable = kUmbralSubidaReanudable;

  // Loads ".env" from the working directory (variables already set win), then reads the
  // settings from the environment. Throws ConfigError("Error: Credenciales no configuradas.")
  // when SUPABASE_URL or SUPABASE_KEY is missing or empty, and ConfigError when the retry
  // delays are not a list of milliseconds.
  [[nodiscard]] static AjustesSupabase leer_ajustes();
};

// What the server says about one of the signed-in user's packages (estado_mis_paquetes).
struct EstadoPaquete {
  std::string id;
  std::string estado;  // "activo", "agotado", "caducado", "revocado", ...
  std::int64_t descargas_actuales = 0;
  std::int64_t limite_descargas = 1;
  std::string expira_en;  // ISO 8601, as the server writes it
};

// The answer to a revocation.
enum class Revocacion {
  revocado,       // the package is withdrawn (or was already)
  no_autorizado,  // not this user's package, or no such package
  caducado,       // over already: expired
  agotado,        // over already: every download made
  fallo,          // no answer, or an error reply (see ultimo_error())
};

// The program's only contact with the network: the backend's authentication, storage and
// database interfaces. Every failure inside an operation becomes a plain result.
class SupabaseService {
 public:
  // Loads ".env" from the working directory (variables already set win), then reads
  // SUPABASE_URL and SUPABASE_KEY. Throws ConfigError.
  explicit SupabaseService(std::optional<Sesion> sesion = std::nullopt);
  // Checks the address (absolute http(s); plain http only for a loopback host) and the key.
  // Throws ConfigError.
  explicit SupabaseService(AjustesSupabase ajustes, std::optional<Sesion> sesion = std::nullopt);
  ~SupabaseService();
  SupabaseService(const SupabaseService&) = delete;
  SupabaseService& operator=(const SupabaseService&) = delete;

  // (true, "Registro exitoso") or (false, the service's own message).
  [[nodiscard]] ResultadoOperacion crear_usuario(const std::string& email,
                                                 const std::string& password);
  // (true, "Login correcto") and keeps the session, or (false, "Credenciales incorrectas").
  [[nodiscard]] ResultadoOperacion iniciar_sesion(const std::string& email,
                                                  const std::string& password);
  // Streams the file as object `id_archivo` of the bucket; never overwrites. Packages over
  // 6 MiB go through the resumable endpoint in 6 MiB chunks and survive dropped connections,
  // time-outs, 5xx replies and the server's lock by retrying from the server's offset; smaller
  // ones go in one request. A set `cancelacion` stops the upload within a second and abandons
  // it on the server; the result is then false.
  [[nodiscard]] bool subir_archivo_cifrado(const std::string& id_archivo,
                                           const std::string& ruta_local,
                                           const ProgresoSubida& progreso = {},
                                           const Cancelacion* cancelacion = nullptr);
  // Inserts one row into the table (a plain insert: 201 is success).
  [[nodiscard]] bool registrar_metadatos(const nlohmann::ordered_json& datos);
  // Best effort removal of an object whose row could not be registered.
  bool borrar_archivo(const std::string& id_archivo);
  // Withdraws one of the signed-in user's packages (rpc revocar_paquete); the object itself is
  // removed by the server's clean-up, or by borrar_archivo().
  [[nodiscard]] Revocacion revocar_paquete(const std::string& id_paquete);
  // The states of those of `ids` that the signed-in user sent; others are absent. Nothing on
  // failure (no session, no answer, an error reply).
  [[nodiscard]] std::optional<std::vector<EstadoPaquete>> estado_mis_paquetes(
      const std::vector<std::string>& ids);

  // The project address the service speaks to, without a trailing slash.
  [[nodiscard]] const std::string& url_base() const noexcept { return url_base_; }

  [[nodiscard]] const std::optional<Sesion>& sesion() const noexcept { return sesion_; }
  // The one-line cause of the last failed operation, for the caller's messages.
  [[nodiscard]] const std::string& ultimo_error() const noexcept { return ultimo_error_; }
  // Why the last failed operation failed; `ninguna` after a success.
  [[nodiscard]] CausaFallo ultima_causa() const noexcept { return ultima_causa_; }

  const std::string bucket_nombre = "archivos-cifrados";
  const std::string tabla_nombre = "archivos_seguros";

 private:
  using Cabeceras = std::vector<std::pair<std::string, std::string>>;
  [[nodiscard]] Cabeceras cabeceras_usuario();
  // Renews a token that expires within `margen` seconds; false when that was needed and failed.
  bool asegurar_token(std::int64_t margen);
  [[nodiscard]] HttpResponse peticion_usuario(HttpRequest peticion, std::int64_t margen);
  [[nodiscard]] bool subir_reanudable(const std::string& id_archivo, int fd, std::uint64_t longitud,
                                      const ProgresoSubida& progreso,
                                      const Cancelacion* cancelacion);
  [[nodiscard]] HttpRequest peticion_auth(const std::string& ruta,
                                          const nlohmann::json& cuerpo) const;
  [[nodiscard]] bool refrescar_sesion();
  void fallo(const std::string& accion, const HttpResponse& respuesta);

  std::unique_ptr<HttpClient> cliente;
  std::string url_base_;
  std::string key_;
  std::optional<Sesion> sesion_;
  std::string ultimo_error_;
  CausaFallo ultima_causa_ = CausaFallo::ninguna;
  std::vector<std::chrono::milliseconds> esperas_reintento_;
  std::uint64_t umbral_reanudable_ = kUmbralSubidaReanudable;
};

}  // namespace velquin
