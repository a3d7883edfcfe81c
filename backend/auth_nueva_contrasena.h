#pragma once

// Where a password-recovery link leads: the page that checks the link's token and the form
// that sets the new password. A browser following a link sends no project key, so these two
// paths are served without one; the token is what authorises them.

#include <string_view>

namespace velquin::backend {

// GET ?token=...&type=recovery: the form, or a page saying the link is of no use.
inline constexpr std::string_view kRutaVerificar = "/auth/v1/verify";
// POST, urlencoded fields token, contrasena and confirmacion: the token travels in the body.
inline constexpr std::string_view kRutaNuevaContrasena = "/auth/v1/verify/nueva-contrasena";

// Whether the path is one of the two above.
[[nodiscard]] bool ruta_sin_clave(std::string_view path);

}  // namespace velquin::backend
