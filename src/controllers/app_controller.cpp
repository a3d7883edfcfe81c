#include "controllers/app_controller.h"

#include "base/base64.h"
#include "base/secure_random.h"
#include "base/time_format.h"
#include "models/paquete_metadata.h"
#include "services/direccion_pagina.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

namespace velquin {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBytesMuestra = 512;
// nonce and tag around the ciphertext
constexpr std::uint64_t kSobrecostePaquete = 28;
const std::string kMuestraIlegible = "Error al leer la muestra cifrada.";

// Standard Base64 of at most the first 512 bytes of the package.
std::string muestra_auditoria(const PaqueteSellado& paquete) {
  const std::optional<std::string> bytes = paquete.leer_inicio(kBytesMuestra);
  if (!bytes) return kMuestraIlegible;
  return base64_encode(*bytes);
}

// The size of the file at the path, when it is a regular file whose size can be read.
std::optional<std::uintmax_t> tamano_archivo(const std::string& ruta) {
  std::error_code ec;
  if (!fs::is_regular_file(ruta, ec) || ec) return std::nullopt;
  const std::uintmax_t tamano = fs::file_size(ruta, ec);
  if (ec) return std::nullopt;
  return tamano;
}

const std::string kMensajeLimite = "El archivo supera el límite de 1 GB por envío.";

}  // namespace

AppController::AppController(std::optional<Sesion> sesion)
    : supabase(std::move(sesion)),
      direccion_web_(leer_direccion_pagina(supabase.url_base())),
      crypto(),
      vault() {}

AppController::AppController(std::shared_ptr<TitularSesion> titular)
    : supabase(std::move(titular)),
      direccion_web_(leer_direccion_pagina(supabase.url_base())),
      crypto(),
      vault() {}

ResultadoOperacion AppController::registrar_usuario(const std::string& email,
                                                    const std::string& pwd) {
  std::lock_guard turno(turno_servicio_);
  return supabase.crear_usuario(email, pwd);
}

ResultadoOperacion AppController::iniciar_sesion(const std::string& email, const std::string& pwd) {
  std::lock_guard turno(turno_servicio_);
  return supabase.iniciar_sesion(email, pwd);
}

ResultadoEnvio AppController::enviar_archivo(const std::string& ruta_original, int horas_expiracion,
                                             const ProgresoSubida& progreso,
                                             const Cancelacion* cancelacion, int limite_descargas) {
  ResultadoEnvio resultado;
  auto fallar = [&](FalloEnvio fallo, std::string detalle) {
    resultado.fallo = fallo;
    resultado.detalle = std::move(detalle);
    return resultado;
  };
  // A cancelled send leaves no package behind (the server side is the upload's to undo).
  auto cancelar = [&](PaqueteSellado* paquete) {
    if (paquete) {
      if (const std::error_code borrado = paquete->borrar()) {
        resultado.avisos.push_back("No se pudo borrar el paquete cifrado local (" +
                                   paquete->ruta() + "): " + borrado.message());
      }
    }
    return fallar(FalloEnvio::cancelado, {});
  };
  if (cancelada(cancelacion)) return cancelar(nullptr);

  // The package ID and the access key both come from the secure random source.
  std::string id_paquete;
  std::string llave;
  try {
    id_paquete = nuevo_uuid_v4();
    llave = nueva_llave_acceso();
  } catch (const std::exception& e) {
    return fallar(FalloEnvio::sellado,
                  std::string("No se pudo generar la llave de acceso: ") + e.what());
  }

  // The limit holds here too, not only on the screen; a file that grew while it was sealed is
  // caught by the package's size below.
  if (const auto tamano = tamano_archivo(ruta_original); tamano && *tamano > LIMITE_BYTES) {
    return fallar(FalloEnvio::demasiado_grande, kMensajeLimite);
  }

  // A file that cannot be sealed never touches the network. The package stays open: the upload
  // and the sample read exactly these bytes, even if another send of the same file puts its own
  // package under the same name meanwhile.
  FalloSellado por_que = FalloSellado::otro;
  std::optional<PaqueteSellado> paquete = crypto.sellar_archivo(ruta_original, llave, &por_que);
  if (!paquete && por_que == FalloSellado::carpeta_sin_escritura) {
    return fallar(FalloEnvio::carpeta_sin_escritura,
                  "No se pudo escribir el paquete cifrado en la carpeta del archivo.");
  }
  if (!paquete) return fallar(FalloEnvio::sellado, "No se pudo cifrar el archivo.");
  if (cancelada(cancelacion)) return cancelar(&*paquete);
  // From here a failure leaves the package beside the file: the result says which one.
  auto fallar_dejando = [&](FalloEnvio fallo, std::string detalle) {
    resultado.paquete_dejado = paquete->dejado();
    return fallar(fallo, std::move(detalle));
  };

  // One reading of the clock for every time value of this send.
  const Instante momento = ahora_utc();

  // The public record, with the sealed package's size.
  std::error_code ec;
  const std::uint64_t tamano = paquete->tamano(ec);
  if (ec) {
    return fallar_dejando(FalloEnvio::lectura_paquete,
                          "No se pudo leer el tamaño del paquete cifrado: " + ec.message());
  }
  if (tamano > LIMITE_BYTES + kSobrecostePaquete) {
    (void)paquete->borrar();
    return fallar(FalloEnvio::demasiado_grande, kMensajeLimite);
  }
  PaqueteMetadata metadatos;
  metadatos.id = id_paquete;
  metadatos.tamano_bytes = static_cast<std::int64_t>(tamano);
  metadatos.creado_en = hora_iso_utc(momento);
  metadatos.expira_en = hora_iso_utc(momento + std::chrono::hours(horas_expiracion));
  metadatos.limite_descargas = std::max(1, limite_descargas);

  {
    std::lock_guard turno(turno_servicio_);
    // A failed upload leaves the package on disk and records nothing.
    ResultadoLlamada subida = supabase.subir_archivo_cifrado(id_paquete, paquete->ruta_contenido(),
                                                             progreso, cancelacion);
    if (!subida) {
      if (cancelada(cancelacion)) return cancelar(&*paquete);
      resultado.causa = subida.causa;
      return fallar_dejando(FalloEnvio::subida, std::move(subida.detalle));
    }
    // A cancel that came as the last bytes went in: the object goes again before any record.
    if (cancelada(cancelacion)) {
      (void)supabase.borrar_archivo(id_paquete);
      return cancelar(&*paquete);
    }

    // Without its metadata row the ID and key lead nowhere, so a refused row fails the send;
    // the object just uploaded is removed when the backend allows it.
    ResultadoLlamada registro = supabase.registrar_metadatos(metadatos.to_dict());
    if (!registro) {
      resultado.causa = registro.causa;
      (void)supabase.borrar_archivo(id_paquete);
      return fallar_dejando(FalloEnvio::registro, std::move(registro.detalle));
    }
  }

  // From here on the package is out and registered: the ID and key must reach the user even
  // when a local step fails, so those failures become warnings.
  try {
    vault.registrar_envio(id_paquete, fs::path(ruta_original).filename().string(),
                          fecha_historial(momento));
  } catch (const std::exception& e) {
    resultado.avisos.push_back(std::string("El envío no se pudo guardar en el historial local: ") +
                               e.what());
  }

  std::string muestra = muestra_auditoria(*paquete);

  // Only this send's package is removed; what another send has put under the name stays.
  if (const std::error_code borrado = paquete->borrar()) {
    resultado.avisos.push_back("No se pudo borrar el paquete cifrado local (" + paquete->ruta() +
                               "): " + borrado.message());
  }

  resultado.datos = DatosEnvio{id_paquete, llave, std::move(muestra), metadatos.expira_en,
                               metadatos.limite_descargas};
  return resultado;
}

std::string AppController::enlace_completo(const std::string& id, const std::string& llave,
                                           const std::string& nombre) const {
  return velquin::enlace_completo(direccion_web_, id, llave, nombre);
}

std::string AppController::enlace_sin_llave(const std::string& id,
                                            const std::string& nombre) const {
  return velquin::enlace_sin_llave(direccion_web_, id, nombre);
}

ResultadoRevocacion AppController::revocar_paquete(const std::string& id_paquete) {
  std::lock_guard turno(turno_servicio_);
  ResultadoRevocacion r = supabase.revocar_paquete(id_paquete);
  // The clean-up would remove the object within minutes; the owner may do it at once.
  if (r.estado == Revocacion::revocado) (void)supabase.borrar_archivo(id_paquete);
  return r;
}

ResultadoRevocacion AppController::retirar_envio(const std::string& id_paquete) {
  ResultadoRevocacion r = revocar_paquete(id_paquete);
  if (r.estado == Revocacion::revocado) vault.borrar_envio(id_paquete);
  return r;
}

ResultadoEstados AppController::estado_paquetes(const std::vector<std::string>& ids) {
  std::lock_guard turno(turno_servicio_);
  return supabase.estado_mis_paquetes(ids);
}

ResultadoBorradoPaquete AppController::borrar_paquete_dejado(const PaqueteDejado& dejado) const {
  return velquin::borrar_paquete_dejado(dejado);
}

std::vector<EntradaHistorial> AppController::obtener_boveda() const {
  return vault.obtener_historial();
}

bool AppController::vaciar_boveda() { return vault.limpiar_historial(); }

}  // namespace velquin
