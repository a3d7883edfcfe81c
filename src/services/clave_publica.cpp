/*
 * Tells a service-role key from a public one by its secret prefix or by the role claim inside a
 * three-part JWT.
 */
#include "services/clave_publica.h"

#include "base/base64.h"

#include <nlohmann/json.hpp>

namespace velquin {

bool es_clave_de_servicio(const std::string& clave) {
  if (clave.rfind("sb_secret_", 0) == 0) return true;
  // header.payload.signature, each Base64url without padding.
  const auto primero = clave.find('.');
  if (primero == std::string::npos) return false;
  const auto segundo = clave.find('.', primero + 1);
  // Exactly two dots are required; one dot, or three or more, means it is not a JWT.
  if (segundo == std::string::npos || clave.find('.', segundo + 1) != std::string::npos) {
    return false;
  }
  const auto carga =
      base64url_decode(std::string_view(clave).substr(primero + 1, segundo - primero - 1));
  if (!carga) return false;
  // A parse failure yields a discarded value, which is not an object, so the key counts as public.
  const auto datos = nlohmann::json::parse(*carga, nullptr, /*allow_exceptions=*/false);
  if (!datos.is_object()) return false;
  const auto rol = datos.find("role");
  return rol != datos.end() && rol->is_string() && rol->get<std::string>() == "service_role";
}

}  // namespace velquin
