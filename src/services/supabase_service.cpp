#include "services/supabase_service.h"

#include "services/caducidad_sesion.h"
#include "services/dotenv.h"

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
const std::string kCredencialesIncorrectas = "Credenciales incorrectas";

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

std::int64_t ahora_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One line, not too long: it ends up in a notification bar.
std::string una_linea(std::string texto) {
  std::replace_if(
      texto.begin(), texto.end(), [](unsigned char c) { return c < 0x20; }, ' ');
  constexpr std::size_t kMax = 200;
  if (texto.size() > kMax) texto = texto.substr(0, kMax) + "…";
  return texto;
}

std::optional<json> como_json(const std::string& cuerpo) {
  json valor = json::parse(cuerpo, nullptr, /*allow_exceptions=*/false);
  if (valor.is_discarded()) return std::nullopt;
  return valor;
}

std::optional<std::string> campo_texto(const json& objeto, const char* nombre) {
  if (!objeto.is_object()) return std::nullopt;
  const auto it = objeto.find(nombre);
  if (it == objeto.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The human text of an error reply, read the way the official clients read it: the first
// string among msg, message, error_description, error.
std::optional<std::string> mensaje_servicio(const std::string& cuerpo) {
  const auto valor = como_json(cuerpo);
  if (!valor) return std::nullopt;
  for (const char* nombre : {"msg", "message", "error_description", "error"}) {
    if (auto texto = campo_texto(*valor, nombre); texto && !texto->empty()) return texto;
  }
  return std::nullopt;
}

// Whether a refused storage or database call was refused for its token (expired, badly signed,
// missing), as opposed to a policy, a duplicate or a size limit.
bool token_rechazado(const HttpResponse& r) {
  if (r.status != 400 && r.status != 401 && r.status != 403) return false;
  const auto valor = como_json(r.body);
  if (!valor || !valor->is_object()) return r.status == 401;
  const std::string codigo = campo_texto(*valor, "code").value_or("");
  std::string texto = mensaje_servicio(r.body).value_or("");
  std::transform(texto.begin(), texto.end(), texto.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (codigo == "42501" || texto.find("row-level security") != std::string::npos) return false;
  if (codigo == "PGRST301" || codigo == "PGRST303") return true;
  if (r.status == 400) {
    // Storage puts its real status in "statusCode"; 401/403 there is about the caller.
    const std::string estado = campo_texto(*valor, "statusCode").value_or("");
    return estado == "401" || estado == "403";
  }
  if (r.status == 401) return true;
  for (const char* palabra : {"jwt", "jws", "token", "claim", "signature"}) {
    if (texto.find(palabra) != std::string::npos) return true;
  }
  return false;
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

// An open descriptor, closed when it goes out of scope.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

std::string describir_transporte(const HttpError& error) {
  if (error.code == -1) return error.message;  // local failure, already in Spanish
  return "Fallo de conexión con el servidor: " + error.message;
}

}  // namespace

AjustesSupabase AjustesSupabase::leer_ajustes() {
  cargar_dotenv(".env");
  AjustesSupabase a;
  a.url = ajuste("SUPABASE_URL");
  a.key = ajuste("SUPABASE_KEY");
  a.ca_file = ajuste("SUPABASE_CA_FILE");
  if (a.url.empty() || a.key.empty())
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

SupabaseService::SupabaseService(AjustesSupabase ajustes, std::optional<Sesion> sesion)
    : sesion_(std::move(sesion)) {
  if (ajustes.url.empty() || ajustes.key.empty())
    throw ConfigError(kSinCredenciales, CausaConfig::sin_credenciales);
  const auto url = analizar_url(ajustes.url);
  if (!url) {
    throw ConfigError(
        "Error: SUPABASE_URL no es una dirección válida; se espera una dirección absoluta "
        "http:// o https:// sin usuario, consulta ni fragmento.");
  }
  if (url->scheme == "http" && !url->loopback) {
    throw ConfigError(
        "Error: SUPABASE_URL usa http:// sin cifrar con un servidor que no es local; use "
        "https:// (http:// solo se admite para 127.0.0.1, ::1 o localhost).");
  }
  if (!texto_cabecera_valido(ajustes.key)) {
    throw ConfigError("Error: SUPABASE_KEY contiene caracteres no válidos.");
  }
  if (!ajustes.ca_file.empty()) {
    if (!std::ifstream(ajustes.ca_file)) {
      throw ConfigError("Error: no se puede leer el archivo de certificados SUPABASE_CA_FILE.");
    }
    ajustes.http.ca_file = ajustes.ca_file;
  }
  try {
    cliente = std::make_unique<HttpClient>(ajustes.http);
  } catch (const std::exception& e) {
    throw ConfigError(e.what());
  }
  url_base_ = url->base;
  key_ = std::move(ajustes.key);
  esperas_reintento_ = std::move(ajustes.esperas_reintento);
  umbral_reanudable_ = ajustes.umbral_reanudable;
}

SupabaseService::~SupabaseService() = default;

void SupabaseService::fallo(const std::string& accion, const HttpResponse& r) {
  if (!r.transport_ok()) {
    ultimo_error_ = una_linea(accion + ": " + describir_transporte(r.error));
    ultima_causa_ = r.error.code == -1 ? CausaFallo::local : CausaFallo::sin_conexion;
    return;
  }
  std::string texto = accion + ": el servidor respondió HTTP " + std::to_string(r.status);
  std::string codigo_real = std::to_string(r.status);
  if (const auto valor = como_json(r.body); valor && valor->is_object()) {
    // Storage answers 400 for most refusals and puts the real code in "statusCode".
    if (auto codigo = campo_texto(*valor, "statusCode")) {
      texto += " (" + *codigo + ")";
      codigo_real = *codigo;
    }
  }
  if (codigo_real == "413") {
    ultima_causa_ = CausaFallo::demasiado_grande;
  } else if (token_rechazado(r)) {
    ultima_causa_ = CausaFallo::sesion_caducada;
  } else if (r.status >= 500 || (codigo_real.size() == 3 && codigo_real.front() == '5')) {
    ultima_causa_ = CausaFallo::servidor;
  } else {
    ultima_causa_ = CausaFallo::rechazado;
  }
  if (auto mensaje = mensaje_servicio(r.body)) {
    texto += ": " + *mensaje;
  } else if (!r.body.empty() && !como_json(r.body)) {
    texto += ": " + r.body;  // the resumable endpoint answers in plain text
  }
  ultimo_error_ = una_linea(texto);
}

SupabaseService::Cabeceras SupabaseService::cabeceras_usuario() {
  // Without a signed-in user the project key stands in as the caller, as the official
  // clients do; the backend's policies then decide.
  const std::string& token = sesion_ ? sesion_->access_token : key_;
  return {{"apikey", key_}, {"Authorization", "Bearer " + token}};
}

HttpRequest SupabaseService::peticion_auth(const std::string& ruta, const json& cuerpo) const {
  // Authentication calls go with the project key alone, before any user token exists.
  HttpRequest peticion;
  peticion.method = "POST";
  peticion.url = url_base_ + ruta;
  peticion.headers = {
      {"apikey", key_}, {"Authorization", "Bearer " + key_}, {"Content-Type", "application/json"}};
  peticion.body = cuerpo.dump();
  peticion.timeout = kTiempoJson;
  return peticion;
}

bool SupabaseService::refrescar_sesion() {
  if (!sesion_ || sesion_->refresh_token.empty()) return false;
  const HttpResponse r = cliente->perform(peticion_auth(
      "/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", sesion_->refresh_token}}));
  if (!r.transport_ok() || r.status != 200) {
    fallo("No se pudo renovar la sesión", r);
    return false;
  }
  auto nueva = sesion_de(r.body);
  if (!nueva) {
    ultimo_error_ = "No se pudo renovar la sesión: respuesta del servidor no válida.";
    return false;
  }
  if (nueva->email.empty()) nueva->email = sesion_->email;
  sesion_ = std::move(nueva);  // refresh tokens are single-use: the old pair is gone now
  return true;
}

bool SupabaseService::asegurar_token(std::int64_t margen) {
  // Added to the current time, not taken from the expiry: no value of either can overflow.
  if (sesion_ && sesion_->expires_at != 0 && sesion_->expires_at <= ahora_unix() + margen) {
    return refrescar_sesion();
  }
  return true;
}

// A storage or database call on behalf of the signed-in user. An access token that would
// expire within `margen` seconds is refreshed first; a reply that refuses the token leads to
// one refresh and one repeat of the call. Nothing else is ever repeated.
HttpResponse SupabaseService::peticion_usuario(HttpRequest peticion, std::int64_t margen) {
  (void)asegurar_token(margen);  // on failure the call goes on and the server decides
  auto con_cabeceras = [&] {
    HttpRequest p = peticion;
    auto cab = cabeceras_usuario();
    p.headers.insert(p.headers.begin(), cab.begin(), cab.end());
    return p;
  };
  HttpResponse r = cliente->perform(con_cabeceras());
  if (r.transport_ok() && sesion_ && token_rechazado(r) && refrescar_sesion()) {
    r = cliente->perform(con_cabeceras());
  }
  return r;
}

ResultadoOperacion SupabaseService::crear_usuario(const std::string& email,
                                                  const std::string& password) {
  ultimo_error_.clear();
  try {
    const HttpResponse r = cliente->perform(
        peticion_auth("/auth/v1/signup", json{{"email", email}, {"password", password}}));
    if (!r.transport_ok()) {
      fallo("No se pudo crear la cuenta", r);
      return {false, r.error.message};
    }
    if (r.status == 200) return {true, kRegistroExitoso};
    fallo("No se pudo crear la cuenta", r);
    if (auto mensaje = mensaje_servicio(r.body)) return {false, *mensaje};
    return {false, "Error del servidor (HTTP " + std::to_string(r.status) + ")"};
  } catch (const std::exception& e) {
    // Only local trouble gets here (for instance an e-mail that is not valid UTF-8).
    ultimo_error_ = una_linea(std::string("No se pudo crear la cuenta: ") + e.what());
    return {false, ultimo_error_};
  }
}

ResultadoOperacion SupabaseService::iniciar_sesion(const std::string& email,
                                                   const std::string& password) {
  ultimo_error_.clear();
  try {
    const HttpResponse r = cliente->perform(peticion_auth(
        "/auth/v1/token?grant_type=password", json{{"email", email}, {"password", password}}));
    if (!r.transport_ok() || r.status != 200) {
      fallo("No se pudo iniciar sesión", r);
      return {false, kCredencialesIncorrectas};
    }
    auto nueva = sesion_de(r.body);
    if (!nueva) {
      ultimo_error_ = "No se pudo iniciar sesión: respuesta del servidor no válida.";
      return {false, kCredencialesIncorrectas};
    }
    if (nueva->email.empty()) nueva->email = email;
    sesion_ = std::move(nueva);
    return {true, kLoginCorrecto};
  } catch (const std::exception& e) {
    ultimo_error_ = una_linea(std::string("No se pudo iniciar sesión: ") + e.what());
    return {false, kCredencialesIncorrectas};
  }
}

bool SupabaseService::subir_reanudable(const std::string& id_archivo, int fd,
                                       std::uint64_t longitud, const ProgresoSubida& progreso,
                                       const Cancelacion* cancelacion) {
  SubidaReanudable::Entorno entorno;
  entorno.cliente = cliente.get();
  entorno.url_base = url_base_;
  entorno.cabeceras = [this](std::int64_t margen) {
    (void)asegurar_token(margen);
    return cabeceras_usuario();
  };
  entorno.renovar_si_rechazado = [this](const HttpResponse& r) {
    // A refusal of an offset query (HEAD) has no body to say why; the token is the likely cause
    // there, and it is renewed at most once per upload.
    const bool sin_cuerpo =
        r.body.empty() && (r.status == 400 || r.status == 401 || r.status == 403);
    return sesion_ && (token_rechazado(r) || sin_cuerpo) && refrescar_sesion();
  };
  entorno.esperas = esperas_reintento_;
  entorno.cancelacion = cancelacion;
  entorno.progreso = progreso;
  SubidaReanudable subida(std::move(entorno));
  const ResultadoTus r = subida.subir(bucket_nombre, id_archivo, fd, longitud);
  if (r.ok) {
    ultimo_error_.clear();
    return true;
  }
  if (r.cancelada) {
    // The cancel came as the last chunk went in: the object may be stored already.
    if (r.objeto_quiza_guardado) (void)borrar_archivo(id_archivo);
    ultimo_error_ = "Subida cancelada.";
    return false;
  }
  if (!r.detalle.empty()) {
    // The server broke the resumable protocol (no upload address, no usable offset).
    ultimo_error_ = una_linea("No se pudo subir el paquete: " + r.detalle);
    ultima_causa_ = CausaFallo::servidor;
  } else {
    fallo("No se pudo subir el paquete", r.ultima);
  }
  return false;
}

bool SupabaseService::subir_archivo_cifrado(const std::string& id_archivo,
                                            const std::string& ruta_local,
                                            const ProgresoSubida& progreso,
                                            const Cancelacion* cancelacion) {
  ultimo_error_.clear();
  // Failures that fallo() does not classify happen on this machine.
  ultima_causa_ = CausaFallo::local;
  try {
    if (!id_objeto_valido(id_archivo)) {
      ultimo_error_ = "No se pudo subir el paquete: identificador no válido.";
      return false;
    }
    // One descriptor serves every request of this upload: the bytes sent are those of the file
    // opened here, even if the path is replaced meanwhile.
    Descriptor archivo(::open(ruta_local.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    std::string problema;
    if (archivo.fd < 0 || ::fstat(archivo.fd, &info) != 0) {
      problema = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
      problema = "no es un archivo regular";
    }
    if (!problema.empty()) {
      ultimo_error_ =
          "No se pudo subir el paquete: No se pudo abrir el archivo a enviar: " + problema;
      return false;
    }
    const auto longitud = static_cast<std::uint64_t>(info.st_size);
    if (longitud > umbral_reanudable_) {
      return subir_reanudable(id_archivo, archivo.fd, longitud, progreso, cancelacion);
    }

    // The raw bytes go as the body: no multipart form, so no file name travels in any form.
    HttpRequest peticion;
    peticion.method = "POST";
    peticion.url = url_base_ + "/storage/v1/object/" + bucket_nombre + "/" + id_archivo;
    peticion.headers = {{"Content-Type", "application/octet-stream"}, {"x-upsert", "false"}};
    peticion.body_range = TramoArchivo{archivo.fd, 0, longitud};
    peticion.progreso = progreso;
    if (cancelacion) peticion.abortar = [cancelacion] { return cancelacion->pedida(); };
    const HttpResponse r =
        peticion_usuario(std::move(peticion),
                         kMargenCaducidad + static_cast<std::int64_t>(longitud / kRitmoPrudente));
    if (cancelada(cancelacion) && !(r.transport_ok() && r.status == 200)) {
      ultimo_error_ = "Subida cancelada.";
      return false;
    }
    if (r.transport_ok() && r.status == 200) {
      ultimo_error_.clear();  // a failed refresh on the way no longer matters
      return true;
    }
    fallo("No se pudo subir el paquete", r);
    return false;
  } catch (const std::exception& e) {
    ultimo_error_ = una_linea(std::string("No se pudo subir el paquete: ") + e.what());
    return false;
  }
}

bool SupabaseService::registrar_metadatos(const nlohmann::ordered_json& datos) {
  ultimo_error_.clear();
  // Failures that fallo() does not classify happen on this machine.
  ultima_causa_ = CausaFallo::local;
  try {
    HttpRequest peticion;
    peticion.method = "POST";
    peticion.url = url_base_ + "/rest/v1/" + tabla_nombre;
    peticion.headers = {{"Content-Type", "application/json"}, {"Content-Profile", "public"}};
    peticion.body = datos.dump();
    peticion.timeout = kTiempoJson;
    const HttpResponse r = peticion_usuario(std::move(peticion), kMargenCaducidad);
    if (r.transport_ok() && r.status == 201) {
      ultimo_error_.clear();
      return true;
    }
    fallo("No se pudo registrar el paquete", r);
    return false;
  } catch (const std::exception& e) {
    ultimo_error_ = una_linea(std::string("No se pudo registrar el paquete: ") + e.what());
    return false;
  }
}

bool SupabaseService::borrar_archivo(const std::string& id_archivo) {
  ultimo_error_.clear();
  try {
    if (!id_objeto_valido(id_archivo)) {
      ultimo_error_ = "No se pudo borrar el paquete remoto: identificador no válido.";
      return false;
    }
    HttpRequest peticion;
    peticion.method = "DELETE";
    peticion.url = url_base_ + "/storage/v1/object/" + bucket_nombre + "/" + id_archivo;
    peticion.timeout = kTiempoJson;
    const HttpResponse r = peticion_usuario(std::move(peticion), kMargenCaducidad);
    if (r.transport_ok() && r.status == 200) {
      ultimo_error_.clear();
      return true;
    }
    fallo("No se pudo borrar el paquete remoto", r);
    return false;
  } catch (const std::exception& e) {
    ultimo_error_ = una_linea(std::string("No se pudo borrar el paquete remoto: ") + e.what());
    return false;
  }
}

}  // namespace velquin
