#pragma once

#include "core/crypto_manager.h"
#include "services/cancelacion.h"
#include "services/sesion.h"
#include "services/supabase_service.h"
#include "services/vault_service.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velquin {

// The largest file a send takes: 1 GiB.
inline constexpr std::uint64_t LIMITE_BYTES = std::uint64_t{1} << 30;

// Where a send stopped, for the message the user sees.
enum class FalloEnvio {
  ninguno,
  demasiado_grande,       // the file is larger than LIMITE_BYTES; nothing was sealed
  sellado,                // the file could not be sealed
  carpeta_sin_escritura,  // the package could not be written in the file's folder
  lectura_paquete,        // the sealed package's size could not be read
  subida,                 // the upload was refused or failed
  registro,               // the metadata row was refused or failed
  cancelado,              // stopped on request: nothing kept here or on the server
};

// Plain values, handed from the worker that ran a send to the window's thread.
struct DatosEnvio {
  std::string id_paquete;
  std::string llave_acceso;
  std::string muestra_auditoria;
  std::string expira_en;  // the row's expiry, ISO 8601 in UTC
  std::int64_t limite_descargas = 1;
};

// A send's outcome. `datos` is set once the package is uploaded and registered; `avisos`
// then lists, in Spanish, what went wrong afterwards (history write, local deletion).
struct ResultadoEnvio {
  std::optional<DatosEnvio> datos;
  FalloEnvio fallo = FalloEnvio::ninguno;
  std::string detalle;                     // one-line cause of a failure
  CausaFallo causa = CausaFallo::ninguna;  // for an upload or registration failure
  std::vector<std::string> avisos;
  // A failed send whose sealed package stayed beside the chosen file: that package.
  std::optional<PaqueteDejado> paquete_dejado;

  [[nodiscard]] bool ok() const noexcept { return datos.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
};

// The single door from the screens into the program's logic.
// Any thread, also at once: calls that reach the backend take turns on the one service (a send
// holds it while it uploads and registers), while the history, the links and the session are
// read without waiting. The window's thread calls only what does not wait: the history, the
// links, direccion_web() and sesion(); the rest runs on a worker.
class AppController {
 public:
  // Throws ConfigError (settings, the page's address) or VaultError (history file).
  explicit AppController(std::optional<Sesion> sesion = std::nullopt);
  // Acts with the session kept in `titular`, shared with whoever else holds it.
  explicit AppController(std::shared_ptr<TitularSesion> titular);

  [[nodiscard]] ResultadoOperacion registrar_usuario(const std::string& email,
                                                     const std::string& pwd);
  [[nodiscard]] ResultadoOperacion iniciar_sesion(const std::string& email, const std::string& pwd);
  // A set `cancelacion` stops the send before its metadata row is written: the unfinished
  // upload and the local package are removed and nothing is recorded.
  // `limite_descargas` goes into the row (1 unless the sender chose more).
  [[nodiscard]] ResultadoEnvio enviar_archivo(const std::string& ruta_original,
                                              int horas_expiracion = 24,
                                              const ProgresoSubida& progreso = {},
                                              const Cancelacion* cancelacion = nullptr,
                                              int limite_descargas = 1);
  // Withdraws a package the signed-in user sent: the server refuses every claim from now on,
  // and its object is removed (here when the backend allows it, else by its clean-up).
  [[nodiscard]] ResultadoRevocacion revocar_paquete(const std::string& id_paquete);
  // revocar_paquete() for a send whose results were never seen, and its history entry removed.
  // Throws VaultError when the entry could not be removed.
  [[nodiscard]] ResultadoRevocacion retirar_envio(const std::string& id_paquete);
  // The server's states of the listed packages that the signed-in user sent; a failure when the
  // server cannot be asked.
  [[nodiscard]] ResultadoEstados estado_paquetes(const std::vector<std::string>& ids);
  // Removes the package a failed send reported leaving, if it is still that very file.
  [[nodiscard]] ResultadoBorradoPaquete borrar_paquete_dejado(const PaqueteDejado& dejado) const;
  [[nodiscard]] std::vector<EntradaHistorial> obtener_boveda() const;
  [[nodiscard]] bool vaciar_boveda();

  // The receiving page's address for this backend (see direccion_pagina), fixed at construction.
  [[nodiscard]] const std::string& direccion_web() const noexcept { return direccion_web_; }
  // Links that open one package on that page: with the key, and without it. `nombre` is the
  // sent file's base name, which the page offers as the name to save under.
  [[nodiscard]] std::string enlace_completo(const std::string& id, const std::string& llave,
                                            const std::string& nombre) const;
  [[nodiscard]] std::string enlace_sin_llave(const std::string& id,
                                             const std::string& nombre) const;

  // The session as it stands now: the one a sign-in put there, as renewed since.
  [[nodiscard]] std::optional<Sesion> sesion() const { return supabase.sesion(); }
  // Signs out here: the session leaves memory (see TitularSesion::cerrar), for this controller
  // and every service that shares its holder; calls made afterwards go without a session. Any
  // thread; does not wait for a call under way.
  void cerrar_sesion() { supabase.titular_sesion()->cerrar(); }
  // Where that session lives, for the window and the next screen's controller to share.
  [[nodiscard]] const std::shared_ptr<TitularSesion>& titular_sesion() const noexcept {
    return supabase.titular_sesion();
  }

 private:
  // One backend call at a time: the service is used from one thread at a time.
  std::mutex turno_servicio_;
  SupabaseService supabase;
  // Checked right after the backend's settings, before the history file is touched.
  std::string direccion_web_;
  CryptoManager crypto;
  VaultService vault;
};

}  // namespace velquin
