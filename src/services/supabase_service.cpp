#include "services/supabase_service.h"

#include "base/descriptores.h"
#include "base/time_format.h"

#include "services/caducidad_sesion.h"
#include "services/clave_publica.h"
#include "services/dotenv.h"
#include "services/mensajes_cuenta.h"
#include "services/respuesta_servicio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace velquin {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kSinCredenciales = "Error: Credenciales no configuradas.";
const std::string kRegistroExitoso = "Registro exitoso";
const std::string kLoginCorrecto = "Login correcto";
const std::string kSubidaCancelada = "Subida cancelada.";

// Small JSON calls must answer within this time; uploads are guarded by the stall limit.
constexpr auto kTiempoJson = 30s;
// A token this close to its expiry is refreshed before it is used.
constexpr std::int64_t kMargenCaducidad = 60;
// An upload is assumed to move at least this fast when judging whether the token would expire
// during it (seconds added to the margin per byte of the body).
constexpr std::uint64_t kRitmoPrudente = 1u << 20;  // 1 MiB/s

std::string ajuste(const char* nombre) {
  const char* valor = std::getenv(nombre);
  return valor ? std::string(valor) : std::string{};
}

bool texto_cabecera_valido(const std::string& texto) {
  return std::none_of(texto.begin(), texto.end(),
                      [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

bool id_objeto_valido(const std::string& id) {
  if (id.empty() || id == "." || id == "..") return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.';
  });
}

// A session from a sign-in or refresh reply; nothing when the reply lacks the tokens.
std::optional<Sesion> sesion_de(const std::string& cuerpo) {
  const auto valor = como_json(cuerpo);
  if (!valor || !valor->is_object()) return std::nullopt;
  Sesion s;
  s.access_token = campo_texto(*valor, "access_token").value_or("");
  s.refresh_token = campo_texto(*valor, "refresh_token").value_or("");
  if (s.access_token.empty() || !texto_cabecera_valido(s.access_token) ||
      !texto_cabecera_valido(s.refresh_token)) {
    return std::nullopt;
  }
  // Whatever number the server puts there, between 10 s and a year from now.
  s.expires_at = caducidad_token(*valor, ahora_unix());
  if (const auto user = valor->find("user"); user != valor->end()) {
    s.email = campo_texto(*user, "email").value_or("");
  }
  return s;
}

// A sign-up or sign-in outcome: the screen's message and the call's cause.
ResultadoOperacion operacion(ResultadoLlamada llamada, std::string mensaje) {
  ResultadoOperacion r;
  r.causa = llamada.causa;
  r.detalle = std::move(llamada.detalle);
  r.mensaje = std::move(mensaje);
  return r;
}

}  // namespace

AjustesSupabase AjustesSupabase::leer_ajustes() {
  cargar_dotenv(".env");
  AjustesSupabase a;
  a.url = ajuste("SUPABASE_URL");
  a.clave = ajuste("SUPABASE_KEY");
  a.archivo_ca = ajuste("SUPABASE_CA_FILE");
  if (a.url.empty() || a.clave.empty())
    throw ConfigError(kSinCredenciales, CausaConfig::sin_credenciales);
  if (const std::string esperas = ajuste("VELQUIN_UPLOAD_RETRY_DELAYS_MS"); !esperas.empty()) {
    auto leidas = leer_esperas(esperas);
    if (!leidas) {
      throw ConfigError(
          "Error: VELQUIN_UPLOAD_RETRY_DELAYS_MS debe ser una lista de milisegundos separados "
          "por comas (por ejemplo 0,1000,3000).");
    }
    a.esperas_reintento = std::move(*leidas);
  }
  return a;
}

SupabaseService::SupabaseService(std::optional<Sesion> sesion)
    : SupabaseService(AjustesSupabase::leer_ajustes(), std::move(sesion)) {}

SupabaseService::SupabaseService(std::shared_ptr<TitularSesion> titular)
    : SupabaseService(AjustesSupabase::leer_ajustes(), std::move(titular)) {}

SupabaseService::SupabaseService(AjustesSupabase ajustes, std::optional<Sesion> sesion)
    : SupabaseService(std::move(ajustes), std::make_shared<TitularSesion>(std::move(sesion))) {}

SupabaseService::SupabaseService(AjustesSupabase ajustes, std::shared_ptr<TitularSesion> titular)
    : titular_(titular ? std::move(titular) : std::make_shared<TitularSesion>()) {
  if (ajustes.url.empty() || ajustes.clave.empty())
    throw ConfigError(kSinCredenciales, CausaConfig::sin_credenciales);
  const auto url = analizar_url(ajustes.url);
  if (!url) {
    throw ConfigError(
        "Error: SUPABASE_URL no es una dirección válida; se espera una dirección absoluta "
        "http:// o https:// sin usuario, consulta ni fragmento.");
  }
  if (url->esquema == "http" && !url->local) {
    throw ConfigError(
        "Error: SUPABASE_URL usa http:// sin cifrar con un servidor que no es local; use "
        "https:// (http:// solo se admite para 127.0.0.1, ::1 o localhost).");
  }
  if (!texto_cabecera_valido(ajustes.clave)) {
    throw ConfigError("Error: SUPABASE_KEY contiene caracteres no válidos.");
  }
  if (es_clave_de_servicio(ajustes.clave)) throw ConfigError(MENSAJE_CLAVE_DE_SERVICIO);
  if (!ajustes.archivo_ca.empty()) {
    if (!std::ifstream(ajustes.archivo_ca)) {
      throw ConfigError("Error: no se puede leer el archivo de certificados SUPABASE_CA_FILE.");
    }
    ajustes.http.archivo_ca = ajustes.archivo_ca;
  }
  try {
    cliente_ = std::make_unique<HttpClient>(ajustes.http);
  } catch (const std::exception& e) {
    throw ConfigError(e.what());
  }
  url_base_ = url->base;
  clave_ = std::move(ajustes.clave);
  esperas_reintento_ = std::move(ajustes.esperas_reintento);
  umbral_reanudable_ = ajustes.umbral_reanudable;
}

SupabaseService::~SupabaseService() = default;

SupabaseService::Cabeceras SupabaseService::cabeceras_usuario(std::string* refresco) const {
  // Without a signed-in user the project key stands in as the caller; the backend's policies
  // then decide.
  const std::optional<Sesion> sesion = titular_->leer();
  const std::string& portador = sesion ? sesion->access_token : clave_;
  if (refresco) *refresco = sesion ? sesion->refresh_token : std::string{};
  return {{"apikey", clave_}, {"Authorization", "Bearer " + portador}};
}

HttpRequest SupabaseService::peticion_auth(const std::string& ruta, const json& cuerpo) const {
  // Authentication calls go with the project key alone, before any user token exists.
  HttpRequest peticion;
  peticion.metodo = "POST";
  peticion.url = url_base_ + ruta;
  peticion.cabeceras = {{"apikey", clave_},
                        {"Authorization", "Bearer " + clave_},
                        {"Content-Type", "application/json"}};
  peticion.cuerpo = cuerpo.dump();
  peticion.tiempo_limite = kTiempoJson;
  return peticion;
}

bool SupabaseService::refrescar_sesion(const std::string& refresco_visto) {
  const auto turno = titular_->turno_renovacion();
  const std::optional<Sesion> actual = titular_->leer();
  if (!actual || actual->refresh_token.empty()) return false;
  // Another service sharing the session renewed it meanwhile; the refresh token seen is spent.
  // (Refresh tokens name a session: two access tokens minted in the same second may be equal.)
  if (actual->refresh_token != refresco_visto) return true;
  const HttpResponse r = cliente_->ejecutar(peticion_auth(
      "/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", actual->refresh_token}}));
  if (!r.transporte_ok() || r.estado != 200) return false;
  auto nueva = sesion_de(r.cuerpo);
  if (!nueva) return false;
  if (nueva->email.empty()) nueva->email = actual->email;
  titular_->poner(std::move(nueva));  // refresh tokens are single-use: the old pair is gone now
  return true;
}

bool SupabaseService::asegurar_token(std::int64_t margen) {
  const std::optional<Sesion> actual = titular_->leer();
  // Added to the current time, not taken from the expiry: no value of either can overflow.
  if (actual && actual->expires_at != 0 && actual->expires_at <= ahora_unix() + margen) {
    return refrescar_sesion(actual->refresh_token);
  }
  return true;
}

// A storage or database call on behalf of the signed-in user. An access token that would
// expire within `margen` seconds is refreshed first; a reply that refuses the token leads to
// one refresh and one repeat of the call. Nothing else is ever repeated.
HttpResponse SupabaseService::peticion_usuario(HttpRequest peticion, std::int64_t margen) {
  (void)asegurar_token(margen);  // on failure the call goes on and the server decides
  std::string refresco;
  auto con_cabeceras = [&] {
    HttpRequest p = peticion;
    auto cab = cabeceras_usuario(&refresco);
    p.cabeceras.insert(p.cabeceras.begin(), cab.begin(), cab.end());
    return p;
  };
  HttpResponse r = cliente_->ejecutar(con_cabeceras());
  if (r.transporte_ok() && !refresco.empty() && token_rechazado(r) && refrescar_sesion(refresco)) {
    r = cliente_->ejecutar(con_cabeceras());
  }
  return r;
}

ResultadoOperacion SupabaseService::crear_usuario(const std::string& email,
                                                  const std::string& password) {
  const std::string accion = "No se pudo crear la cuenta";
  try {
    const HttpResponse r = cliente_->ejecutar(
        peticion_auth("/auth/v1/signup", json{{"email", email}, {"password", password}}));
    if (r.transporte_ok() && r.estado == 200) return operacion({}, kRegistroExitoso);
    return operacion(fallo_de(accion, r), mensaje_fallo_registro(r));
  } catch (const std::exception& e) {
    // Only local trouble gets here (for instance an e-mail that is not valid UTF-8).
    return operacion(fallo_local(accion + ": " + e.what()),
                     "La dirección de correo o la contraseña tienen caracteres no válidos.");
  }
}

ResultadoOperacion SupabaseService::iniciar_sesion(const std::string& email,
                                                   const std::string& password) {
  const std::string accion = "No se pudo iniciar sesión";
  try {
    const HttpResponse r = cliente_->ejecutar(peticion_auth(
        "/auth/v1/token?grant_type=password", json{{"email", email}, {"password", password}}));
    if (!r.transporte_ok() || r.estado != 200) {
      return operacion(fallo_de(accion, r), mensaje_fallo_inicio(r));
    }
    auto nueva = sesion_de(r.cuerpo);
    if (!nueva) {
      return operacion({CausaFallo::servidor, accion + ": respuesta del servidor no válida."},
                       mensaje_respuesta_inesperada());
    }
    if (nueva->email.empty()) nueva->email = email;
    titular_->poner(std::move(nueva));
    return operacion({}, kLoginCorrecto);
  } catch (const std::exception& e) {
    // Only local trouble gets here (an address or password that is not valid UTF-8): such
    // credentials cannot be anyone's.
    return operacion(fallo_local(accion + ": " + e.what()), kCredencialesIncorrectas);
  }
}

ResultadoLlamada SupabaseService::subir_reanudable(const std::string& id_archivo, int fd,
                                                   std::uint64_t longitud,
                                                   const ProgresoSubida& progreso,
                                                   const Cancelacion* cancelacion) {
  SubidaReanudable::Entorno entorno;
  entorno.cliente = cliente_.get();
  entorno.url_base = url_base_;
  // The session each request's token comes from, for a refusal to renew exactly that one.
  auto refresco = std::make_shared<std::string>();
  entorno.cabeceras = [this, refresco](std::int64_t margen) {
    (void)asegurar_token(margen);
    return cabeceras_usuario(refresco.get());
  };
  entorno.renovar_si_rechazado = [this, refresco](const HttpResponse& r) {
    // A refusal of an offset query (HEAD) has no body to say why; the token is the likely cause
    // there, and it is renewed at most once per upload.
    const bool sin_cuerpo =
        r.cuerpo.empty() && (r.estado == 400 || r.estado == 401 || r.estado == 403);
    return !refresco->empty() && (token_rechazado(r) || sin_cuerpo) && refrescar_sesion(*refresco);
  };
  entorno.esperas = esperas_reintento_;
  entorno.cancelacion = cancelacion;
  entorno.progreso = progreso;
  SubidaReanudable subida(std::move(entorno));
  const ResultadoTus r = subida.subir(bucket_nombre, id_archivo, fd, longitud);
  if (r.ok) return {};
  if (r.cancelada) {
    // The cancel came as the last chunk went in: the object may be stored already.
    if (r.objeto_quiza_guardado) (void)borrar_archivo(id_archivo);
    return fallo_local(kSubidaCancelada);
  }
  if (!r.detalle.empty()) {
    // The server broke the resumable protocol (no upload address, no usable offset).
    return {CausaFallo::servidor, una_linea("No se pudo subir el paquete: " + r.detalle)};
  }
  return fallo_de("No se pudo subir el paquete", r.ultima);
}

ResultadoLlamada SupabaseService::subir_archivo_cifrado(const std::string& id_archivo,
                                                        const std::string& ruta_local,
                                                        const ProgresoSubida& progreso,
                                                        const Cancelacion* cancelacion) {
  try {
    if (!id_objeto_valido(id_archivo)) {
      return fallo_local("No se pudo subir el paquete: identificador no válido.");
    }
    // One descriptor serves every request of this upload: the bytes sent are those of the file
    // opened here, even if the path is replaced meanwhile.
    DescriptorUnico archivo(::open(ruta_local.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    std::string problema;
    if (archivo.get() < 0 || ::fstat(archivo.get(), &info) != 0) {
      problema = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
      problema = "no es un archivo regular";
    }
    if (!problema.empty()) {
      return fallo_local("No se pudo subir el paquete: No se pudo abrir el archivo a enviar: " +
                         problema);
    }
    const auto longitud = static_cast<std::uint64_t>(info.st_size);
    if (longitud > umbral_reanudable_) {
      return subir_reanudable(id_archivo, archivo.get(), longitud, progreso, cancelacion);
    }

    // The raw bytes go as the body: no multipart form, so no file name travels in any form.
    HttpRequest peticion;
    peticion.metodo = "POST";
    peticion.url = url_base_ + "/storage/v1/object/" + bucket_nombre + "/" + id_archivo;
    peticion.cabeceras = {{"Content-Type", "application/octet-stream"}, {"x-upsert", "false"}};
    peticion.cuerpo_tramo = TramoArchivo{archivo.get(), 0, longitud};
    if (progreso) {
      // The package's size is known here; the transport's own total reads 0 until it has
      // started sending, which would show as "de 0,0 MB".
      peticion.progreso = [&progreso, longitud](std::uint64_t enviados, std::uint64_t) {
        progreso(AvanceSubida{enviados, longitud, 0, 0});
      };
    }
    if (cancelacion) peticion.abortar = [cancelacion] { return cancelacion->pedida(); };
    const HttpResponse r =
        peticion_usuario(std::move(peticion),
                         kMargenCaducidad + static_cast<std::int64_t>(longitud / kRitmoPrudente));
    const bool guardado = r.transporte_ok() && r.estado == 200;
    if (cancelada(cancelacion) && !guardado) return fallo_local(kSubidaCancelada);
    if (guardado) return {};
    return fallo_de("No se pudo subir el paquete", r);
  } catch (const std::exception& e) {
    return fallo_local(std::string("No se pudo subir el paquete: ") + e.what());
  }
}

ResultadoLlamada SupabaseService::registrar_metadatos(const nlohmann::ordered_json& datos) {
  try {
    HttpRequest peticion;
    peticion.metodo = "POST";
    peticion.url = url_base_ + "/rest/v1/" + tabla_nombre;
    peticion.cabeceras = {{"Content-Type", "application/json"}, {"Content-Profile", "public"}};
    peticion.cuerpo = datos.dump();
    peticion.tiempo_limite = kTiempoJson;
    const HttpResponse r = peticion_usuario(std::move(peticion), kMargenCaducidad);
    if (r.transporte_ok() && r.estado == 201) return {};
    return fallo_de("No se pudo registrar el paquete", r);
  } catch (const std::exception& e) {
    return fallo_local(std::string("No se pudo registrar el paquete: ") + e.what());
  }
}

ResultadoLlamada SupabaseService::borrar_archivo(const std::string& id_archivo) {
  try {
    if (!id_objeto_valido(id_archivo)) {
      return fallo_local("No se pudo borrar el paquete remoto: identificador no válido.");
    }
    HttpRequest peticion;
    peticion.metodo = "DELETE";
    peticion.url = url_base_ + "/storage/v1/object/" + bucket_nombre + "/" + id_archivo;
    peticion.tiempo_limite = kTiempoJson;
    const HttpResponse r = peticion_usuario(std::move(peticion), kMargenCaducidad);
    if (r.transporte_ok() && r.estado == 200) return {};
    return fallo_de("No se pudo borrar el paquete remoto", r);
  } catch (const std::exception& e) {
    return fallo_local(std::string("No se pudo borrar el paquete remoto: ") + e.what());
  }
}

}  // namespace velquin
