// What the signed-in sender asks about the packages already sent: revoking one, and the states
// the vault shows (database functions under /rest/v1/rpc/).

#include "services/supabase_service.h"

#include "services/respuesta_servicio.h"

#include <chrono>

namespace velquin {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The time each call in this file may take before it ends as a failure.
constexpr auto kTiempoConsulta = 30s;
// Seconds of validity a token must have left before a call; less is renewed first.
constexpr std::int64_t kMargenToken = 60;

// Gives the member or null when the row lacks it, so the row check below can test presence and
// type together without throwing.
const json* campo(const json& fila, const char* nombre) {
  const auto it = fila.find(nombre);
  return it == fila.end() ? nullptr : &*it;
}

}  // namespace

// Sends `p_id` and reads the reply. `revocado` true means revoked. Otherwise `motivo` picks the
// state, and any other or missing reason counts as not authorised. For example
// {"revocado":false,"motivo":"agotado"} gives agotado.
ResultadoRevocacion SupabaseService::revocar_paquete(const std::string& id_paquete) {
  const std::string accion = "No se pudo revocar el paquete";
  ResultadoRevocacion res;
  // Copies the call's cause and detail into the result. `estado` keeps its default.
  auto fallar = [&](ResultadoLlamada fallo) {
    res.causa = fallo.causa;
    res.detalle = std::move(fallo.detalle);
    return res;
  };
  try {
    HttpRequest peticion;
    peticion.metodo = "POST";
    peticion.url = url_base_ + "/rest/v1/rpc/revocar_paquete";
    peticion.cabeceras = {{"Content-Type", "application/json"}, {"Content-Profile", "public"}};
    peticion.cuerpo = json{{"p_id", id_paquete}}.dump();
    peticion.tiempo_limite = kTiempoConsulta;
    // Renews a token within 60 s of expiry first, and repeats the call once if the server refuses
    // the token.
    const HttpResponse r = peticion_usuario(std::move(peticion), kMargenToken);
    if (!r.transporte_ok() || r.estado != 200) return fallar(fallo_de(accion, r));
    // Parsing without exceptions turns a body that is not JSON into a discarded value, which fails
    // the object check below.
    const json cuerpo = json::parse(r.cuerpo, nullptr, false);
    if (!cuerpo.is_object() || !cuerpo.contains("revocado")) {
      return fallar({CausaFallo::servidor, accion + ": respuesta inesperada del servidor."});
    }
    const std::string motivo = cuerpo.value("motivo", "");
    // Only JSON true counts here. Any other value falls through to the reason checks.
    if (cuerpo["revocado"] == true) {
      res.estado = Revocacion::revocado;
    } else if (motivo == "caducado") {
      res.estado = Revocacion::caducado;
    } else if (motivo == "agotado") {
      res.estado = Revocacion::agotado;
    } else {
      res.estado = Revocacion::no_autorizado;
    }
    return res;
  } catch (const std::exception& e) {
    return fallar({CausaFallo::local, accion + ": " + e.what()});
  }
}

ResultadoEstados SupabaseService::estado_mis_paquetes(const std::vector<std::string>& ids) {
  const std::string accion = "No se pudo consultar el estado de los paquetes";
  ResultadoEstados res;
  // Clears the rows so that a failure never carries a partial list.
  auto fallar = [&](ResultadoLlamada fallo) {
    res.causa = fallo.causa;
    res.detalle = std::move(fallo.detalle);
    res.estados.clear();
    return res;
  };
  // Without a session the call fails locally and no request is made.
  if (!titular_->leer()) return fallar({CausaFallo::local, "Sin sesión iniciada."});
  try {
    HttpRequest peticion;
    peticion.metodo = "POST";
    peticion.url = url_base_ + "/rest/v1/rpc/estado_mis_paquetes";
    peticion.cabeceras = {{"Content-Type", "application/json"}, {"Content-Profile", "public"}};
    // The ids go as a JSON array, so an empty list sends [].
    peticion.cuerpo = json{{"p_ids", ids}}.dump();
    peticion.tiempo_limite = kTiempoConsulta;
    const HttpResponse r = peticion_usuario(std::move(peticion), kMargenToken);
    if (!r.transporte_ok() || r.estado != 200) return fallar(fallo_de(accion, r));
    const json filas = json::parse(r.cuerpo, nullptr, false);
    if (!filas.is_array()) {
      return fallar({CausaFallo::servidor, accion + ": respuesta inesperada."});
    }
    // A row that is not an object, or lacks any of the five fields with its expected type, is
    // skipped. The valid rows are still returned, and ids the server left out are simply absent.
    for (const json& fila : filas) {
      if (!fila.is_object()) continue;
      const json* id = campo(fila, "id");
      const json* estado = campo(fila, "estado");
      const json* usadas = campo(fila, "descargas_actuales");
      const json* limite = campo(fila, "limite_descargas");
      const json* expira = campo(fila, "expira_en");
      if (!id || !id->is_string() || !estado || !estado->is_string() || !usadas ||
          !usadas->is_number_integer() || !limite || !limite->is_number_integer() || !expira ||
          !expira->is_string()) {
        continue;
      }
      res.estados.push_back({id->get<std::string>(), estado->get<std::string>(),
                             usadas->get<std::int64_t>(), limite->get<std::int64_t>(),
                             expira->get<std::string>()});
    }
    return res;
  } catch (const std::exception& e) {
    // Any exception thrown while building or reading becomes a local failure with no rows.
    return fallar({CausaFallo::local, accion + ": " + e.what()});
  }
}

}  // namespace velquin
