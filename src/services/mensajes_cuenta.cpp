/*
 * Turns a failed authentication reply into one fixed Spanish sentence for the sign-in or sign-up
 * screen. Each public function first handles a reply that never came, then reads the error code
 * through codigo_error_auth and tests known codes before the status classes, so a specific refusal
 * wins over 429 or 5xx. The helpers read the body again through como_json and mensaje_servicio,
 * but only to match against it. The digits of a password minimum are the only part of the server's
 * text that reaches a returned sentence.
 */
#include "services/mensajes_cuenta.h"

#include "services/respuesta_servicio.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace velquin {

const char* const kCredencialesIncorrectas = "Credenciales incorrectas";
const char* const kSinConexionServidor =
    "No se pudo conectar con el servidor: comprueba tu conexión y vuelve a intentarlo.";
const char* const kConexionSeguraFallida =
    "No se pudo conectar de forma segura con el servidor: su certificado no es de confianza.";

namespace {

const char* const kDemasiadosIntentos =
    "Demasiados intentos seguidos: espera un momento y vuelve a intentarlo.";
const char* const kServidorFallido =
    "El servidor ha tenido un problema: vuelve a intentarlo dentro de un rato.";
const char* const kRespuestaInesperada =
    "El servidor ha dado una respuesta inesperada: vuelve a intentarlo más tarde.";

// Passes each byte through unsigned char, so UTF-8 bytes above 127 reach std::tolower as
// non-negative values; it is used for case-insensitive substring tests.
std::string minusculas(std::string texto) {
  std::transform(texto.begin(), texto.end(), texto.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return texto;
}

// For a reply that never came. A file that could not be read does not happen on these calls.
std::string mensaje_transporte(const FalloHttp& fallo) {
  // A TLS failure gets the certificate sentence, and every other kind of transport failure gets
  // the generic no-connection one.
  if (fallo.tipo == ErrorHttp::tls) return kConexionSeguraFallida;
  return kSinConexionServidor;
}

// Whether the weak-password reply gives `motivo` among its reasons.
bool motivo_debil(const HttpResponse& r, const char* motivo) {
  // A body of the wrong shape answers false instead of throwing: not JSON, no weak_password
  // object, or no reasons array. Example: {"weak_password":{"reasons":["pwned"]}} with motivo
  // "pwned" gives true.
  const auto valor = como_json(r.cuerpo);
  if (!valor || !valor->is_object()) return false;
  const auto debil = valor->find("weak_password");
  if (debil == valor->end() || !debil->is_object()) return false;
  const auto motivos = debil->find("reasons");
  if (motivos == debil->end() || !motivos->is_array()) return false;
  return std::any_of(motivos->begin(), motivos->end(),
                     [motivo](const auto& m) { return m.is_string() && m == motivo; });
}

std::string mensaje_contrasena_debil(const HttpResponse& r, const std::string& texto) {
  // The breach reason is tested before the character classes, so a reply listing both shows only
  // the breach sentence.
  if (motivo_debil(r, "pwned")) {
    return "Esa contraseña aparece en filtraciones conocidas: elige otra distinta.";
  }
  if (motivo_debil(r, "characters")) {
    return "La contraseña debe mezclar minúsculas, mayúsculas, números y símbolos.";
  }
  // "Password should be at least 6 characters." names the project's minimum.
  std::smatch m;
  // The static pattern is compiled once. Example: "Password should be at least 8 characters."
  // captures "8" and gives "al menos 8 caracteres". A minimum of four or more digits does not
  // match.
  static const std::regex kMinimo("at least ([0-9]{1,3}) char");
  if (std::regex_search(texto, m, kMinimo)) {
    return "La contraseña debe tener al menos " + m[1].str() + " caracteres.";
  }
  return "La contraseña es demasiado débil: elige una más larga.";
}

// A sign-up refusal of the form's values (validation_failed and its relatives).
std::string mensaje_datos_registro(const std::string& texto) {
  // Any mention of email wins, and "longer than" is tested before "password". A text such as
  // "password cannot be longer than …" contains both and must get the length sentence.
  const std::string t = minusculas(texto);
  if (t.find("email") != std::string::npos) return "La dirección de correo no es válida.";
  if (t.find("longer than") != std::string::npos) {
    return "La contraseña es demasiado larga: usa como mucho 72 caracteres.";
  }
  if (t.find("password") != std::string::npos) return "Escribe una contraseña válida.";
  return "El servidor no ha aceptado los datos: revísalos y vuelve a intentarlo.";
}

}  // namespace

std::string codigo_error_auth(const HttpResponse& r) {
  if (const auto valor = como_json(r.cuerpo); valor && valor->is_object()) {
    // Order of precedence: error_code, then code, then the header, then the OAuth "error". A
    // non-string or empty value is skipped, so a numeric code falls through to the next source.
    for (const char* nombre : {"error_code", "code"}) {
      if (auto codigo = campo_texto(*valor, nombre); codigo && !codigo->empty()) return *codigo;
    }
    if (auto codigo = r.cabecera("x-sb-error-code"); codigo && !codigo->empty()) return *codigo;
    if (auto codigo = campo_texto(*valor, "error"); codigo && !codigo->empty()) return *codigo;
    return {};
  }
  // A body that is empty, plain text or a JSON array leaves the header as the only source, and a
  // missing header gives "".
  return r.cabecera("x-sb-error-code").value_or("");
}

std::string mensaje_fallo_inicio(const HttpResponse& r) {
  // Without a reply there is neither a status nor a code to read.
  if (!r.transporte_ok()) return mensaje_transporte(r.fallo);
  const std::string codigo = codigo_error_auth(r);
  if (codigo == "email_not_confirmed") {
    return "Tu cuenta aún no está confirmada: abre el enlace del correo de confirmación y vuelve "
           "a intentarlo.";
  }
  if (codigo == "user_banned") return "Esta cuenta está bloqueada y no puede entrar.";
  // rfind(…, 0) == 0 is a prefix test, so it catches every code starting with over_. The ban and
  // confirmation codes are checked first and win over a 429.
  if (r.estado == 429 || codigo.rfind("over_", 0) == 0) return kDemasiadosIntentos;
  if (r.estado >= 500) return kServidorFallido;
  // The address and password refused, whatever the wording: wrong password, no such user,
  // empty fields ("missing email or phone"), the OAuth form's invalid_grant.
  if (r.estado == 400 && (codigo.empty() || codigo == "invalid_credentials" ||
                          codigo == "invalid_grant" || codigo == "validation_failed")) {
    return kCredencialesIncorrectas;
  }
  // This also covers a 401 or 422, and a 400 whose code is not in the accepted list.
  return kRespuestaInesperada;
}

// The same sentence that an unrecognised failed sign-in gets.
std::string mensaje_respuesta_inesperada() { return kRespuestaInesperada; }

std::string mensaje_fallo_registro(const HttpResponse& r) {
  if (!r.transporte_ok()) return mensaje_transporte(r.fallo);
  const std::string codigo = codigo_error_auth(r);
  // The plain-text match catches an already-registered reply that carries no code.
  const std::string texto = mensaje_servicio(r.cuerpo).value_or("");
  if (codigo == "user_already_exists" || codigo == "email_exists" ||
      texto == "User already registered") {
    return "Ya existe una cuenta con ese correo: inicia sesión o recupera la contraseña.";
  }
  if (codigo == "weak_password") return mensaje_contrasena_debil(r, texto);
  if (codigo == "email_address_invalid") return "La dirección de correo no es válida.";
  if (codigo == "email_address_not_authorized") {
    return "Este servidor no admite registros con esa dirección de correo.";
  }
  if (codigo == "signup_disabled" || codigo == "email_provider_disabled") {
    return "Este servidor no admite registros nuevos ahora mismo.";
  }
  // Rate limits are tested only after the sign-up-specific codes, exactly as in
  // mensaje_fallo_inicio.
  if (r.estado == 429 || codigo.rfind("over_", 0) == 0) return kDemasiadosIntentos;
  if (r.estado >= 500) {
    // Among 5xx replies, a text mentioning the confirmation email gets its own sentence; any other
    // 5xx gets the generic server one.
    if (minusculas(texto).find("confirmation email") != std::string::npos) {
      return "No se pudo enviar el correo de confirmación: vuelve a intentarlo dentro de un "
             "rato.";
    }
    return kServidorFallido;
  }
  // validation_failed is reached only for replies below 500 that are not rate-limited.
  if (codigo == "validation_failed") return mensaje_datos_registro(texto);
  return "El servidor no ha aceptado el registro: revisa los datos y vuelve a intentarlo.";
}

}  // namespace velquin
