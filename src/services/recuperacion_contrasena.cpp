/*
 * Builds and sends the password-recovery POST, and sorts its outcome into an EstadoRecuperacion
 * plus a one-line log detail. The second overload builds a SupabaseService only for its start-up
 * checks, and a fresh HttpClient from the settings, then delegates to the first. Any exception
 * from either becomes `local`.
 */
#include "services/recuperacion_contrasena.h"

#include "services/respuesta_servicio.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>

namespace velquin {
namespace {

using json = nlohmann::json;

}  // namespace

ResultadoRecuperacion solicitar_recuperacion(HttpClient& cliente, const std::string& url_base,
                                             const std::string& clave, const std::string& email) {
  ResultadoRecuperacion r;
  HttpRequest peticion;
  peticion.metodo = "POST";
  peticion.url = url_base + "/auth/v1/recover";
  // The project key travels both as apikey and as the bearer token; no user session is involved in
  // this request.
  peticion.cabeceras = {{"apikey", clave},
                        {"Authorization", "Bearer " + clave},
                        {"Content-Type", "application/json"}};
  peticion.tiempo_limite = std::chrono::seconds(30);
  try {
    // nlohmann's dump throws on invalid UTF-8, which is why the body is built inside the try.
    peticion.cuerpo = json{{"email", email}}.dump();
  } catch (const std::exception&) {
    r.estado = EstadoRecuperacion::local;
    r.detalle =
        "No se pudo pedir la recuperación: la dirección de correo no es texto UTF-8 válido.";
    return r;
  }

  const HttpResponse respuesta = cliente.ejecutar(peticion);
  if (!respuesta.transporte_ok()) {
    // A package-read failure counts as local and every other transport failure as sin_conexion.
    // http stays 0 in both cases.
    r.estado = respuesta.fallo.tipo == ErrorHttp::archivo_local ? EstadoRecuperacion::local
                                                                : EstadoRecuperacion::sin_conexion;
    r.detalle = una_linea("No se pudo pedir la recuperación: Fallo de conexión con el servidor: " +
                          respuesta.fallo.mensaje);
    return r;
  }
  r.http = respuesta.estado;
  // Any 2xx counts as accepted, not just 200.
  if (respuesta.estado >= 200 && respuesta.estado < 300) {
    r.estado = EstadoRecuperacion::solicitada;
    return r;
  }
  r.estado = EstadoRecuperacion::rechazada;
  std::string texto = "No se pudo pedir la recuperación: el servidor respondió HTTP " +
                      std::to_string(respuesta.estado);
  // Example: a 429 with {"msg":"x"} gives "…respondió HTTP 429: x", which una_linea then flattens
  // and truncates.
  if (const auto mensaje = mensaje_servicio(respuesta.cuerpo)) texto += ": " + *mensaje;
  r.detalle = una_linea(texto);
  return r;
}

ResultadoRecuperacion solicitar_recuperacion(const AjustesSupabase& ajustes,
                                             const std::string& email) {
  try {
    // The service's constructor makes the start-up checks of address, key and CA file.
    const SupabaseService servicio(ajustes);
    HttpClientOptions opciones = ajustes.http;
    // The CA file is a setting separate from the HTTP options, so it is copied in before the
    // client is built.
    opciones.archivo_ca = ajustes.archivo_ca;
    HttpClient cliente(opciones);
    return solicitar_recuperacion(cliente, servicio.url_base(), ajustes.clave, email);
  } catch (const std::exception& e) {
    ResultadoRecuperacion r;
    r.estado = EstadoRecuperacion::local;
    r.detalle = una_linea(std::string("No se pudo pedir la recuperación: ") + e.what());
    return r;
  }
}

}  // namespace velquin
