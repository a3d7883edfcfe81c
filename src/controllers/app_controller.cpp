#include "controllers/app_controller.h"

#include "core/base64.h"
#include "core/secure_random.h"
#include "core/time_format.h"
#include "models/paquete_metadata.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace velquin {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBytesMuestra = 512;
const std::string kMuestraIlegible = "Error al leer la muestra cifrada.";

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// Standard Base64 of at most the first 512 bytes of the package.
std::string muestra_auditoria(const std::string& ruta_paquete) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(ruta_paquete.c_str(), "rb"));
  if (!file) return kMuestraIlegible;
  std::array<unsigned char, kBytesMuestra> bytes{};
  const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), file.get());
  // A read error (a directory in the package's place, an I/O error) is not a short package.
  if (std::ferror(file.get())) return kMuestraIlegible;
  return base64_encode(bytes.data(), n);
}

}  // namespace

AppController::AppController(std::optional<Sesion> sesion)
    : supabase(std::move(sesion)), crypto(), vault() {}

ResultadoOperacion AppController::registrar_usuario(const std::string& email,
                                                    const std::string& pwd) {
  return supabase.crear_usuario(email, pwd);
}

ResultadoOperacion AppController::iniciar_sesion(const std::string& email, const std::string& pwd) {
  return supabase.iniciar_sesion(email, pwd);
}

ResultadoEnvio AppController::enviar_archivo(const std::string& ruta_original, int horas_expiracion,
                                             const ProgresoSubida& progreso,
                                             const Cancelacion* cancelacion) {
  ResultadoEnvio resultado;
  auto fallar = [&](FalloEnvio fallo, std::string detalle) {
    resultado.fallo = fallo;
    resultado.detalle = std::move(detalle);
    return resultado;
  };
  // A cancelled send leaves no package behind (the server side is the upload's to undo).
  auto cancelar = [&](const std::optional<std::string>& paquete) {
    if (paquete) {
      std::error_code ignorado;
      fs::remove(*paquete, ignorado);
    }
    return fallar(FalloEnvio::cancelado, {});
  };
  if (cancelada(cancelacion)) return cancelar(std::nullopt);

  // 1-2. Package ID and access key, both from the secure random source.
  std::string id_paquete;
  std::string llave;
  try {
    id_paquete = nuevo_uuid_v4();
    llave = nueva_llave_acceso();
  } catch (const std::exception& e) {
    return fallar(FalloEnvio::sellado,
                  std::string("No se pudo generar la llave de acceso: ") + e.what());
  }

  // 3. Sealing; on failure nothing touches the network.
  const std::optional<std::string> ruta_paquete = crypto.cifrar_archivo(ruta_original, llave);
  if (!ruta_paquete) return fallar(FalloEnvio::sellado, "No se pudo cifrar el archivo.");
  if (cancelada(cancelacion)) return cancelar(ruta_paquete);

  // 4. One reading of the clock for every time value of this send.
  const Instante momento = ahora_utc();

  // 5. The public record.
  std::error_code ec;
  const std::uintmax_t tamano = fs::file_size(*ruta_paquete, ec);
  if (ec) {
    return fallar(FalloEnvio::lectura_paquete,
                  "No se pudo leer el tamaño del paquete cifrado: " + ec.message());
  }
  PaqueteMetadata metadatos;
  metadatos.id = id_paquete;
  metadatos.tamano_bytes = static_cast<std::int64_t>(tamano);
  metadatos.creado_en = hora_iso_utc(momento);
  metadatos.expira_en = hora_iso_utc(momento + std::chrono::hours(horas_expiracion));

  // 6. Upload; on failure the package stays on disk and nothing is recorded.
  if (!supabase.subir_archivo_cifrado(id_paquete, *ruta_paquete, progreso, cancelacion)) {
    if (cancelada(cancelacion)) return cancelar(ruta_paquete);
    return fallar(FalloEnvio::subida, supabase.ultimo_error());
  }
  // A cancel that came as the last bytes went in: the object goes again before any record.
  if (cancelada(cancelacion)) {
    (void)supabase.borrar_archivo(id_paquete);
    return cancelar(ruta_paquete);
  }

  // 7. Metadata row. Without it the ID and key lead nowhere, so a refusal fails the send; the
  // object just uploaded is removed when the backend allows it.
  if (!supabase.registrar_metadatos(metadatos.to_dict())) {
    const std::string causa = supabase.ultimo_error();
    (void)supabase.borrar_archivo(id_paquete);
    return fallar(FalloEnvio::registro, causa);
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

  std::string muestra = muestra_auditoria(*ruta_paquete);

  if (!fs::remove(*ruta_paquete, ec) || ec) {
    resultado.avisos.push_back("No se pudo borrar el paquete cifrado local (" + *ruta_paquete +
                               "): " + (ec ? ec.message() : "ya no existía"));
  }

  resultado.datos = DatosEnvio{id_paquete, llave, std::move(muestra)};
  return resultado;
}

std::vector<EntradaHistorial> AppController::obtener_boveda() const {
  return vault.obtener_historial();
}

bool AppController::vaciar_boveda() { return vault.limpiar_historial(); }

}  // namespace velquin
