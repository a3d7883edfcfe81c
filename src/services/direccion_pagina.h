#pragma once

// The receiving page's address, which the sender hands to the contact, and the links that open
// one package on it. No Qt here: the screens get these texts through the controller.

#include <string>

namespace velquin {

// The public page where recipients open a package with its ID and key.
inline constexpr const char* WEB_URL = "https://recibir.velquin.app";

// Where this backend's page is:
//   - `ajuste` (VELQUIN_WEB_URL) when it is not empty: a self-hosted page, used as written;
//   - otherwise "<url_backend>/recibir/" when the backend is on this machine (loopback), where
//     the local backend serves the page;
//   - otherwise WEB_URL.
// Throws ConfigError when `ajuste` is not an absolute https:// address (http:// only for a
// loopback host) without user, query or fragment.
[[nodiscard]] std::string direccion_pagina(const std::string& url_backend,
                                           const std::string& ajuste);

// The same, with VELQUIN_WEB_URL read from the environment after ".env" has been loaded into it
// (variables already set win).
[[nodiscard]] std::string leer_direccion_pagina(const std::string& url_backend);

// `texto` with every byte outside A-Z a-z 0-9 - . _ ~ written as %XX (upper-case hex), so that
// a fragment parameter reads back exactly, '+' and spaces included.
[[nodiscard]] std::string codificar_componente(const std::string& texto);

// "<direccion>#id=<id>&llave=<llave>&nombre=<nombre>", each value encoded; a "/" goes before
// the '#' when the address has no path.
[[nodiscard]] std::string enlace_completo(const std::string& direccion, const std::string& id,
                                          const std::string& llave, const std::string& nombre);
// The same without the key, for a key that travels by another channel.
[[nodiscard]] std::string enlace_sin_llave(const std::string& direccion, const std::string& id,
                                           const std::string& nombre);

}  // namespace velquin
