// What the signed-in sender asks about the packages already sent: revoking one, and the states
// the vault shows (database functions under /rest/v1/rpc/).

#include "services/supabase_service.h"

#include <chrono>

namespace velquin {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kTiempoConsulta = 30s;
// Seconds of validity a token must have left before a call; less is renewed first.
constexpr std::int64_t kMargenToken = 60;

const json* campo(const json& fila, const char* nombre) {
  const auto it = fila.find(nombre);
  return it == fila.end() ? nullptr : &*it;
}

}  // namespace

Revocacion SupabaseService::revocar_paquete(const std::string& id_paquete) {
  ultimo_error_.clear();
  ultima_causa_ = CausaFallo::local;
  try {
    HttpRequest peticion;
    peticion.method = "POST";
    peticion.url = url_base_ + "/rest/v1/rpc/revocar_paquete";
    peticion.headers = {{"Content-Type", "application/json"}, {"Content-Profile", "public"}};
    peticion.body = json{{"p_id", id_paquete}}.dump();
    peticion.timeout = kTiempoConsulta;
    const HttpResponse r = peticion_usuario(std::move(peticion), kMargenToken);
    if (!r.transport_ok() || r.status != 200) {
      fallo("No se pudo revocar el paquete", r);
      return Revocacion::fallo;
    }
    const json cuerpo = json::parse(r.body, nullptr, false);
    if (!cuerpo.is_object() || !cuerpo.contains("revocado")) {
      ultimo_error_ = "No se pudo revocar el paquete: respuesta inesperada del servidor.";
      ultima_causa_ = CausaFallo::servidor;
      return Revocacion::fallo;
    }
    ultima_causa_ = CausaFallo::ninguna;
    if (cuerpo["revocado"] == true) return Revocacion::revocado;
    const std::string motivo = cuerpo.value("motivo", "");
    if (motivo == "caducado") return Revocacion::caducado;
    if (motivo == "agotado") return Revocacion::agotado;
    return Revocacion::no_autorizado;
  } catch (const std::exception& e) {
    ultimo_error_ = std::string("No se pudo revocar el paquete: ") + e.what();
    return Revocacion::fallo;
  }
}

std::optional<std::vector<EstadoPaquete>> SupabaseService::estado_mis_paquetes(
    const std::vector<std::string>& ids) {
  ultimo_error_.clear();
  ultima_causa_ = CausaFallo::local;
  if (!sesion_) {
    ultimo_error_ = "Sin sesión iniciada.";
    return std::nullopt;
  }
  try {
    HttpRequest peticion;
    peticion.method = "POST";
    peticion.url = url_base_ + "/rest/v1/rpc/estado_mis_paquetes";
    peticion.headers = {{"Content-Type", "application/json"}, {"Content-Profile", "public"}};
    peticion.body = json{{"p_ids", ids}}.dump();
    peticion.timeout = kTiempoConsulta;
    const HttpResponse r = peticion_usuario(std::move(peticion), kMargenToken);
    if (!r.transport_ok() || r.status != 200) {
      fallo("No se pudo consultar el estado de los paquetes", r);
      return std::nullopt;
    }
    const json filas = json::parse(r.body, nullptr, false);
    if (!filas.is_array()) {
      ultimo_error_ = "No se pudo consultar el estado de los paquetes: respuesta inesperada.";
      ultima_causa_ = CausaFallo::servidor;
      return std::nullopt;
    }
    std::vector<EstadoPaquete> estados;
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
      estados.push_back({id->get<std::string>(), estado->get<std::string>(),
                         usadas->get<std::int64_t>(), limite->get<std::int64_t>(),
                         expira->get<std::string>()});
    }
    ultima_causa_ = CausaFallo::ninguna;
    return estados;
  } catch (const std::exception& e) {
    ultimo_error_ = std::string("No se pudo consultar el estado de los paquetes: ") + e.what();
    return std::nullopt;
  }
}

}  // namespace velquin
