#include "services/recuperacion_contrasena.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

namespace velquin {
namespace {

using json = nlohmann::json;

// One line, not too long: it goes to the log.
std::string una_linea(std::string texto) {
  std::replace_if(
      texto.begin(), texto.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }, ' ');
  constexpr std::size_t kMax = 200;
  if (texto.size() > kMax) texto = texto.substr(0, kMax) + "…";
  return texto;
}

// The service's own words in an error reply: the first text among msg, message,
// error_description, error.
std::optional<std::string> mensaje_servicio(const std::string& cuerpo) {
  const json valor = json::parse(cuerpo, nullptr, /*allow_exceptions=*/false);
  if (!valor.is_object()) return std::nullopt;
  for (const char* nombre : {"msg", "message", "error_description", "error"}) {
    const auto it = valor.find(nombre);
    if (it != valor.end() && it->is_string() && !it->get<std::string>().empty()) {
      return it->get<std::string>();
    }
  }
  return std::nullopt;
}

}  // namespace

ResultadoRecuperacion solicitar_recuperacion(HttpClient& cliente, const std::string& url_base,
                                             const std::string& clave, const std::string& email) {
  ResultadoRecuperacion r;
  HttpRequest peticion;
  peticion.method = "POST";
  peticion.url = url_base + "/auth/v1/recover";
  peticion.headers = {{"apikey", clave},
                      {"Authorization", "Bearer " + clave},
                      {"Content-Type", "application/json"}};
  peticion.timeout = std::chrono::seconds(30);
  try {
    peticion.body = json{{"email", email}}.dump();
  } catch (const std::exception&) {
    r.estado = EstadoRecuperacion::local;
    r.detalle =
        "No se pudo pedir la recuperación: la dirección de correo no es texto UTF-8 válido.";
    return r;
  }

  const HttpResponse respuesta = cliente.perform(peticion);
  if (!respuesta.transport_ok()) {
    r.estado =
        respuesta.error.code == -1 ? EstadoRecuperacion::local : EstadoRecuperacion::sin_conexion;
    r.detalle = una_linea("No se pudo pedir la recuperación: Fallo de conexión con el servidor: " +
                          respuesta.error.message);
    return r;
  }
  r.http = respuesta.status;
  if (respuesta.status >= 200 && respuesta.status < 300) {
    r.estado = EstadoRecuperacion::solicitada;
    return r;
  }
  r.estado = EstadoRecuperacion::rechazada;
  std::string texto = "No se pudo pedir la recuperación: el servidor respondió HTTP " +
                      std::to_string(respuesta.status);
  if (const auto mensaje = mensaje_servicio(respuesta.body)) texto += ": " + *mensaje;
  r.detalle = una_linea(texto);
  return r;
}

ResultadoRecuperacion solicitar_recuperacion(const AjustesSupabase& ajustes,
                                             const std::string& email) {
  try {
    // The service's constructor makes the start-up checks of address, key and CA file.
    const SupabaseService servicio(ajustes);
    HttpClientOptions opciones = ajustes.http;
    opciones.ca_file = ajustes.ca_file;
    HttpClient cliente(opciones);
    return solicitar_recuperacion(cliente, servicio.url_base(), ajustes.key, email);
  } catch (const std::exception& e) {
    ResultadoRecuperacion r;
    r.estado = EstadoRecuperacion::local;
    r.detalle = una_linea(std::string("No se pudo pedir la recuperación: ") + e.what());
    return r;
  }
}

}  // namespace velquin
