/*
 * Derives an access token's expiry from a sign-in or refresh reply: each candidate number becomes
 * a lifetime clamped between the two bounds, and caducidad_token adds that lifetime to the current
 * time.
 */
#include "services/caducidad_sesion.h"

#include <cmath>
#include <optional>

namespace velquin {
namespace {

// The life `valor` - `origen` of a token, clamped, for any JSON number; nothing for anything
// else. Compared before subtracting, so no value can overflow.
std::optional<std::int64_t> vida_acotada(const nlohmann::json& valor, std::int64_t origen) {
  const std::int64_t bajo = origen + kVidaTokenMinima;
  const std::int64_t alto = origen + kVidaTokenMaxima;
  if (valor.is_number_unsigned()) {
    const auto v = valor.get<std::uint64_t>();
    if (v >= static_cast<std::uint64_t>(alto)) return kVidaTokenMaxima;
    if (v <= static_cast<std::uint64_t>(bajo)) return kVidaTokenMinima;
    return static_cast<std::int64_t>(v) - origen;
  }
  if (valor.is_number_integer()) {
    const auto v = valor.get<std::int64_t>();
    if (v >= alto) return kVidaTokenMaxima;
    if (v <= bajo) return kVidaTokenMinima;
    return v - origen;
  }
  if (valor.is_number_float()) {
    const auto v = valor.get<double>();
    // NaN matches no bound and counts as no number; infinities clamp like any other large value.
    if (std::isnan(v)) return std::nullopt;
    if (v >= static_cast<double>(alto)) return kVidaTokenMaxima;
    if (v <= static_cast<double>(bajo)) return kVidaTokenMinima;
    return static_cast<std::int64_t>(v) - origen;
  }
  return std::nullopt;
}

}  // namespace

std::int64_t caducidad_token(const nlohmann::json& respuesta, std::int64_t ahora) {
  if (!respuesta.is_object()) return 0;
  std::optional<std::int64_t> vida;
  // An expires_at that is present but not a number, or is NaN, falls through to expires_in.
  if (const auto at = respuesta.find("expires_at"); at != respuesta.end()) {
    vida = vida_acotada(*at, ahora);
  }
  if (!vida) {
    if (const auto in = respuesta.find("expires_in"); in != respuesta.end()) {
      // Origin 0 makes expires_in a lifetime already: ahora 1000 and expires_in 3600 give 1000 +
      // 3600 = 4600.
      vida = vida_acotada(*in, 0);
    }
  }
  return vida ? ahora + *vida : 0;
}

}  // namespace velquin
