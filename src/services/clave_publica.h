#pragma once

// The program holds the project's public key only (anon or publishable). A key with the
// service role's powers passes every row and storage policy, so it must never sit in a
// desktop program's settings.

#include <string>

namespace velquin {

inline constexpr const char* MENSAJE_CLAVE_DE_SERVICIO =
    "Error: SUPABASE_KEY es una clave de servicio (service_role), que se salta todas las reglas "
    "de acceso; usa la clave pública del proyecto (anon o publishable).";

// Whether `clave` is a secret key ("sb_secret_...") or a legacy key (a JWT) whose role claim is
// "service_role". Anything else, such as an opaque key of the local backend, counts as public.
[[nodiscard]] bool es_clave_de_servicio(const std::string& clave);

}  // namespace velquin
