#pragma once

// Reading the backend's replies: the human text of an error reply, whether a refusal was about
// the caller's token, and the cause and one-line detail of a call that did not get its success.
// Plain functions of their arguments: any thread.

#include "services/http_client.h"
#include "services/resultado_llamada.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace velquin {

// One line, not too long: it ends up in a notification bar.
[[nodiscard]] std::string una_linea(std::string texto);

// The body as JSON; nothing when it is not JSON.
[[nodiscard]] std::optional<nlohmann::json> como_json(const std::string& cuerpo);
// The string member `nombre` of an object; nothing when absent or not a string.
[[nodiscard]] std::optional<std::string> campo_texto(const nlohmann::json& objeto,
                                                     const char* nombre);

// The human text of an error reply: the first string among msg, message, error_description,
// error (the authentication, storage and database interfaces each use one of these).
[[nodiscard]] std::optional<std::string> mensaje_servicio(const std::string& cuerpo);

// Whether a refused storage or database call was refused for its token (expired, badly signed,
// missing), as opposed to a policy, a duplicate or a size limit.
[[nodiscard]] bool token_rechazado(const HttpResponse& r);

// A failure that happened on this machine, with its detail made one line.
[[nodiscard]] ResultadoLlamada fallo_local(std::string detalle);

// The cause and the diagnostic line ("<accion>: ...") of a call that got `r` instead of its
// success: no reply, or an error status.
[[nodiscard]] ResultadoLlamada fallo_de(const std::string& accion, const HttpResponse& r);

}  // namespace velquin
