#pragma once

// The password-recovery request (POST /auth/v1/recover with the e-mail address alone). The
// service answers alike whether or not an account has the address, and mails a link to set a
// new password when one does; the screen therefore shows MENSAJE_RECUPERACION whenever the
// server answered, whatever it answered. Only a request that never reached the server (no
// connection) or could not be built tells something else. No Qt here.

#include "services/http_client.h"
#include "services/supabase_service.h"

#include <string>

namespace velquin {

// What the user reads once the server has answered (any answer).
inline constexpr const char* MENSAJE_RECUPERACION =
    "Si la cuenta existe, te hemos enviado un correo para restablecer la contraseña.";

enum class EstadoRecuperacion {
  solicitada,    // the server accepted the request (2xx)
  rechazada,     // the server answered with an error (an address it refuses, a rate limit, 5xx)
  sin_conexion,  // no reply: no network, refused connection, time-out, TLS failure
  local,         // not sent: a setting or the address cannot be used on this machine
};

struct ResultadoRecuperacion {
  EstadoRecuperacion estado = EstadoRecuperacion::local;
  long http = 0;        // the reply's status; 0 when none came
  std::string detalle;  // one line for the log: status and the server's message, or the cause
  // Whether the server answered, i.e. whether the screen shows MENSAJE_RECUPERACION.
  [[nodiscard]] bool respondio() const noexcept {
    return estado == EstadoRecuperacion::solicitada || estado == EstadoRecuperacion::rechazada;
  }
};

// Sends the request on `cliente` to the project at `url_base` (scheme://host[:port], no
// trailing slash) with the project key `clave`. The body carries the address and nothing else.
// Never throws; blocks for the exchange (at most 30 s), so a screen calls it off its thread.
[[nodiscard]] ResultadoRecuperacion solicitar_recuperacion(HttpClient& cliente,
                                                           const std::string& url_base,
                                                           const std::string& clave,
                                                           const std::string& email);

// The same with a client of its own made from the program's settings (address, key, extra CA),
// checked as at start-up: an address or key the service would refuse gives `local`.
[[nodiscard]] ResultadoRecuperacion solicitar_recuperacion(const AjustesSupabase& ajustes,
                                                           const std::string& email);

}  // namespace velquin
