/*
 * Ends a session on the server with one POST to the logout endpoint, and turns every outcome,
 * thrown errors included, into a ResultadoLlamada with a cause and a one-line detail.
 */
#include "services/cierre_sesion.h"

#include "services/respuesta_servicio.h"

#include <chrono>
#include <exception>

namespace velquin {

ResultadoLlamada cerrar_sesion_en_servidor(const AjustesSupabase& ajustes,
                                           const std::string& access_token) {
  ResultadoLlamada r;
  // Sets the cause and the prefixed detail on r and returns a copy, so each failure path ends in a
  // single return.
  auto fallar = [&r](CausaFallo causa, std::string detalle) {
    r.causa = causa;
    r.detalle = una_linea("No se pudo cerrar la sesión en el servidor: " + std::move(detalle));
    return r;
  };
  // With no token, nothing is sent and r is returned as it was built.
  if (access_token.empty()) return r;
  try {
    // The service's constructor makes the start-up checks of address, key and CA file.
    const SupabaseService servicio(ajustes);
    HttpClientOptions opciones = ajustes.http;
    opciones.archivo_ca = ajustes.archivo_ca;
    HttpClient cliente(opciones);
    HttpRequest peticion;
    peticion.metodo = "POST";
    peticion.url = servicio.url_base() + "/auth/v1/logout?scope=local";
    peticion.cabeceras = {{"apikey", ajustes.clave}, {"Authorization", "Bearer " + access_token}};
    peticion.tiempo_limite = std::chrono::seconds(10);
    const HttpResponse respuesta = cliente.ejecutar(peticion);
    if (!respuesta.transporte_ok()) {
      return fallar(CausaFallo::sin_conexion,
                    "Fallo de conexión con el servidor: " + respuesta.fallo.mensaje);
    }
    // Any 2xx counts as signed out; 3xx and 4xx, such as a refused expired token, become
    // rechazado, and 5xx become servidor.
    if (respuesta.estado >= 200 && respuesta.estado < 300) return r;
    std::string texto = "el servidor respondió HTTP " + std::to_string(respuesta.estado);
    if (const auto mensaje = mensaje_servicio(respuesta.cuerpo)) texto += ": " + *mensaje;
    return fallar(respuesta.estado >= 500 ? CausaFallo::servidor : CausaFallo::rechazado, texto);
  } catch (const std::exception& e) {
    return fallar(CausaFallo::local, e.what());
  }
}

}  // namespace velquin
