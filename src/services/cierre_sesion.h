#pragma once

// Signing out on the server: POST /auth/v1/logout?scope=local with the session's access token
// ends that session there, so that its refresh token renews nothing afterwards, wherever a copy
// of it might be. No Qt here.

#include "services/resultado_llamada.h"
#include "services/supabase_service.h"

#include <string>

namespace velquin {

// Sends the request to the project of `ajustes` (checked as at start-up). Never throws; blocks
// for the exchange (at most 10 s), so a screen calls it off its thread. An access token that
// has expired is refused by the server (the session then ends there with its refresh token's
// own expiry); the result says so.
[[nodiscard]] ResultadoLlamada cerrar_sesion_en_servidor(const AjustesSupabase& ajustes,
                                                         const std::string& access_token);

}  // namespace velquin
