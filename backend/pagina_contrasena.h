#pragma once

// The pages a password-recovery link leads to: plain HTML in Spanish, no script, one small
// stylesheet allowed by its digest, served with headers that keep them out of frames, caches
// and referrers.

#include <httplib.h>

#include <string>
#include <string_view>

namespace velquin::backend {

// The text with & < > " ' written as character references, safe inside elements and quoted
// attribute values.
[[nodiscard]] std::string escapar_html(std::string_view texto);

// The form to choose a new password for the token; `aviso` (plain text, may be empty) is shown
// above the fields as what went wrong with the last attempt.
[[nodiscard]] std::string pagina_formulario(std::string_view token, std::string_view aviso);
// The link is unknown, spent, expired or not a recovery link: ask for a new one.
[[nodiscard]] std::string pagina_enlace_no_valido();
[[nodiscard]] std::string pagina_contrasena_cambiada();

// Answers with one of the pages above, its status and the pages' headers.
void responder_pagina(httplib::Response& res, int status, const std::string& html);

}  // namespace velquin::backend
