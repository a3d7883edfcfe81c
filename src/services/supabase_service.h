#pragma once

#include "services/avance_subida.h"
#include "services/cancelacion.h"
#include "services/causa_fallo.h"
#include "services/http_client.h"
#include "services/resultado_llamada.h"
#include "services/resumable_upload.h"
#include "services/sesion.h"
#include "services/titular_sesion.h"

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

// The service's settings. Normally read by leer_ajustes(); given directly by tools that start
// their own backend (benchmarks) or need other time-outs.
struct AjustesSupabase {
  std::string url;         // SUPABASE_URL
  std::string clave;       // SUPABASE_KEY: sent, never printed
  std::string archivo_ca;  // SUPABASE_CA_FILE: an extra CA bundle to trust (optional)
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

// The program's only contact with the network: the backend's authentication, storage and
// database interfaces. Every failure inside an operation becomes a plain result, returned by
// that operation with its cause.
// One thread at a time (its calls share one connection); it may move between threads. The
// session it acts with lives in a TitularSesion that other threads may read meanwhile.
class SupabaseService {
 public:
  // Loads ".env" from the working directory (variables already set win), then reads
  // SUPABASE_URL and SUPABASE_KEY. Throws ConfigError.
  explicit SupabaseService(std::optional<Sesion> sesion = std::nullopt);
  // Acts with the session kept in `titular` (shared with whoever else holds it); a null
  // holder means a fresh one without a session.
  explicit SupabaseService(std::shared_ptr<TitularSesion> titular);
  // Checks the address (absolute http(s); plain http only for a loopback host) and the key.
  // Throws ConfigError.
  explicit SupabaseService(AjustesSupabase ajustes, std::optional<Sesion> sesion = std::nullopt);
  SupabaseService(AjustesSupabase ajustes, std::shared_ptr<TitularSesion> titular);
  ~SupabaseService();
  SupabaseService(const SupabaseService&) = delete;
  SupabaseService& operator=(const SupabaseService&) = delete;

  // (true, "Registro exitoso") or (false, a Spanish sentence for the refusal or the missing
  // answer; the server's own words are in the detail).
  [[nodiscard]] ResultadoOperacion crear_usuario(const std::string& email,
                                                 const std::string& password);
  // (true, "Login correcto") and keeps the session in its holder, or (false, "Credenciales
  // incorrectas") when the server refused the address and password, or (false, a Spanish
  // sentence saying what else went wrong: no answer, server failure, unconfirmed account).
  [[nodiscard]] ResultadoOperacion iniciar_sesion(const std::string& email,
                                                  const std::string& password);
  // Streams the file as object `id_archivo` of the bucket; never overwrites. Packages over
  // 6 MiB go through the resumable endpoint in 6 MiB chunks and survive dropped connections,
  // time-outs, 5xx replies and the server's lock by retrying from the server's offset; smaller
  // ones go in one request. A set `cancelacion` stops the upload within a second and abandons
  // it on the server; the result is then a failure ("Subida cancelada.").
  [[nodiscard]] ResultadoLlamada subir_archivo_cifrado(const std::string& id_archivo,
                                                       const std::string& ruta_local,
                                                       const ProgresoSubida& progreso = {},
                                                       const Cancelacion* cancelacion = nullptr);
  // Inserts one row into the table (a plain insert: 201 is success).
  [[nodiscard]] ResultadoLlamada registrar_metadatos(const nlohmann::ordered_json& datos);
  // Best effort removal of an object whose row could not be registered.
  ResultadoLlamada borrar_archivo(const std::string& id_archivo);
  // Withdraws one of the signed-in user's packages (rpc revocar_paquete); the object itself is
  // removed by the server's clean-up, or by borrar_archivo().
  [[nodiscard]] ResultadoRevocacion revocar_paquete(const std::string& id_paquete);
  // The states of those of `ids` that the signed-in user sent; others are absent. A failure
  // without a session, without an answer or on an error reply.
  [[nodiscard]] ResultadoEstados estado_mis_paquetes(const std::vector<std::string>& ids);

  // The project address the service speaks to, without a trailing slash.
  [[nodiscard]] const std::string& url_base() const noexcept { return url_base_; }

  // The session as it stands now (renewals included), read from its holder.
  [[nodiscard]] std::optional<Sesion> sesion() const { return titular_->leer(); }
  // The holder of the session this service acts with, for others to share.
  [[nodiscard]] const std::shared_ptr<TitularSesion>& titular_sesion() const noexcept {
    return titular_;
  }

  const std::string bucket_nombre = "archivos-cifrados";
  const std::string tabla_nombre = "archivos_seguros";

 private:
  using Cabeceras = std::vector<std::pair<std::string, std::string>>;
  // apikey and Authorization for a call on the user's behalf; `refresco` gets the refresh
  // token of the session they come from (empty without one), which names that session.
  [[nodiscard]] Cabeceras cabeceras_usuario(std::string* refresco = nullptr) const;
  // Renews a token that expires within `margen` seconds; false when that was needed and failed.
  bool asegurar_token(std::int64_t margen);
  [[nodiscard]] HttpResponse peticion_usuario(HttpRequest peticion, std::int64_t margen);
  [[nodiscard]] ResultadoLlamada subir_reanudable(const std::string& id_archivo, int fd,
                                                  std::uint64_t longitud,
                                                  const ProgresoSubida& progreso,
                                                  const Cancelacion* cancelacion);
  [[nodiscard]] HttpRequest peticion_auth(const std::string& ruta,
                                          const nlohmann::json& cuerpo) const;
  // Renews the session whose refresh token is `refresco_visto`; true when a newer session is in
  // the holder afterwards (renewed here, or by another service meanwhile).
  [[nodiscard]] bool refrescar_sesion(const std::string& refresco_visto);

  std::unique_ptr<HttpClient> cliente_;
  std::string url_base_;
  std::string clave_;
  std::shared_ptr<TitularSesion> titular_;
  std::vector<std::chrono::milliseconds> esperas_reintento_;
  std::uint64_t umbral_reanudable_ = kUmbralSubidaReanudable;
};

}  // namespace velquin
