/*
 * Reads backend replies. como_json and campo_texto are tolerant readers that return nothing
 * instead of throwing, and mensaje_servicio and token_rechazado are built on them. fallo_de
 * combines all of them to classify a failed call into a CausaFallo with a detail line, always
 * passed through una_linea.
 */
#include "services/respuesta_servicio.h"

#include <algorithm>
#include <cctype>

namespace velquin {
namespace {

using json = nlohmann::json;

std::string describir_transporte(const FalloHttp& fallo) {
  // A package-read message is used as it stands; every other transport message gets the connection
  // prefix.
  if (fallo.tipo == ErrorHttp::archivo_local) return fallo.mensaje;  // already in Spanish
  return "Fallo de conexión con el servidor: " + fallo.mensaje;
}

}  // namespace

std::string una_linea(std::string texto) {
  // Each byte below 0x20 (newline, tab, carriage return) becomes a space. Because the lambda takes
  // unsigned char, UTF-8 bytes are left untouched.
  std::replace_if(
      texto.begin(), texto.end(), [](unsigned char c) { return c < 0x20; }, ' ');
  constexpr std::size_t kMax = 200;
  // The length is counted in bytes: a 300-byte text keeps its first 200 bytes followed by the
  // ellipsis.
  if (texto.size() > kMax) texto = texto.substr(0, kMax) + "…";
  return texto;
}

std::optional<json> como_json(const std::string& cuerpo) {
  // With exceptions off, invalid input (an empty body included) yields a discarded value instead
  // of throwing, and that becomes nullopt.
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

std::optional<std::string> mensaje_servicio(const std::string& cuerpo) {
  const auto valor = como_json(cuerpo);
  if (!valor) return std::nullopt;
  // The first non-empty string wins in this order, so {"msg":"","message":"x"} gives "x". A JSON
  // array or number gives nothing.
  for (const char* nombre : {"msg", "message", "error_description", "error"}) {
    if (auto texto = campo_texto(*valor, nombre); texto && !texto->empty()) return texto;
  }
  return std::nullopt;
}

bool token_rechazado(const HttpResponse& r) {
  if (r.estado != 400 && r.estado != 401 && r.estado != 403) return false;
  const auto valor = como_json(r.cuerpo);
  // Without a JSON object to read, only a bare 401 counts as a token refusal.
  if (!valor || !valor->is_object()) return r.estado == 401;
  const std::string codigo = campo_texto(*valor, "code").value_or("");
  std::string texto = mensaje_servicio(r.cuerpo).value_or("");
  std::transform(texto.begin(), texto.end(), texto.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // These two markers are checked first, so they mean "not the token" even on a 401.
  if (codigo == "42501" || texto.find("row-level security") != std::string::npos) return false;
  if (codigo == "PGRST301" || codigo == "PGRST303") return true;
  if (r.estado == 400) {
    // Storage puts its real status in "statusCode"; 401/403 there is about the caller.
    const std::string estado = campo_texto(*valor, "statusCode").value_or("");
    return estado == "401" || estado == "403";
  }
  if (r.estado == 401) return true;
  // For a 403, the lower-cased message decides. For example, "JWT expired" contains "jwt" and
  // therefore counts.
  for (const char* palabra : {"jwt", "jws", "token", "claim", "signature"}) {
    if (texto.find(palabra) != std::string::npos) return true;
  }
  return false;
}

ResultadoLlamada fallo_local(std::string detalle) {
  return {CausaFallo::local, una_linea(std::move(detalle))};
}

ResultadoLlamada fallo_de(const std::string& accion, const HttpResponse& r) {
  ResultadoLlamada res;
  if (!r.transporte_ok()) {
    res.causa =
        r.fallo.tipo == ErrorHttp::archivo_local ? CausaFallo::local : CausaFallo::sin_conexion;
    res.detalle = una_linea(accion + ": " + describir_transporte(r.fallo));
    return res;
  }
  std::string texto = accion + ": el servidor respondió HTTP " + std::to_string(r.estado);
  // Starts as the HTTP status and is replaced by a string statusCode when the body has one.
  std::string codigo_real = std::to_string(r.estado);
  if (const auto valor = como_json(r.cuerpo); valor && valor->is_object()) {
    // Storage answers 400 for most refusals and puts the real code in "statusCode".
    if (auto codigo = campo_texto(*valor, "statusCode")) {
      texto += " (" + *codigo + ")";
      codigo_real = *codigo;
    }
  }
  // The size limit is tested before the token check, so a 413 never reads as an expired session.
  if (codigo_real == "413") {
    res.causa = CausaFallo::demasiado_grande;
  } else if (token_rechazado(r)) {
    res.causa = CausaFallo::sesion_caducada;
  } else if (r.estado >= 500 || (codigo_real.size() == 3 && codigo_real.front() == '5')) {
    res.causa = CausaFallo::servidor;
  } else {
    res.causa = CausaFallo::rechazado;
  }
  if (auto mensaje = mensaje_servicio(r.cuerpo)) {
    texto += ": " + *mensaje;
  } else if (!r.cuerpo.empty() && !como_json(r.cuerpo)) {
    texto += ": " + r.cuerpo;  // the resumable endpoint answers in plain text
  }
  res.detalle = una_linea(texto);
  return res;
}

}  // namespace velquin
