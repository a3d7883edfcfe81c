#pragma once

// What the sign-in and sign-up screens tell the user when the call did not succeed, in Spanish:
// "Credenciales incorrectas" only where the server refused the address and password, a
// connection message where no answer came, and a sentence of our own for each refusal the
// authentication service is known to give. The server's own words stay in the diagnostic
// detail, never on the screen. Plain functions of their arguments: any thread.

#include "services/http_client.h"

#include <string>

namespace velquin {

extern const char* const kCredencialesIncorrectas;
extern const char* const kSinConexionServidor;
extern const char* const kConexionSeguraFallida;

// The error code of an authentication reply: "error_code", or a textual "code", or the
// x-sb-error-code header, or "error" (the OAuth form); empty when the reply names none.
[[nodiscard]] std::string codigo_error_auth(const HttpResponse& r);

// For a sign-in that got `r` (no reply, or a status other than 200).
[[nodiscard]] std::string mensaje_fallo_inicio(const HttpResponse& r);
// For a sign-in answered 200 whose body holds no usable session.
[[nodiscard]] std::string mensaje_respuesta_inesperada();

// For a sign-up that got `r` (no reply, or a status other than 200).
[[nodiscard]] std::string mensaje_fallo_registro(const HttpResponse& r);

}  // namespace velquin
