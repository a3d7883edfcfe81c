/*
 * Builds the Spanish HTML pages of the password-reset flow: a form to choose a new password, a
 * page for an unusable link and a confirmation of the change. All of them go through documento(),
 * which wraps the body in one skeleton with the inline stylesheet kEstilo. politica() hashes those
 * exact stylesheet bytes into the Content-Security-Policy that responder_pagina() sends, so
 * editing kEstilo changes its allowed digest automatically. Outside text (the title, the token,
 * the warning) goes through escapar_html(); the fixed pages' bodies are literal HTML.
 */
#include "pagina_contrasena.h"

#include "auth_nueva_contrasena.h"

#include "base/base64.h"

#include <openssl/sha.h>

#include <array>

namespace velquin::backend {
namespace {

// Inserted byte for byte by documento(), because the policy's digest covers exactly these bytes.
constexpr std::string_view kEstilo =
    "body{font-family:system-ui,sans-serif;margin:0;padding:2rem 1rem;background:#f4f4f6;"
    "color:#1c1c1e;line-height:1.5}"
    "main{max-width:28rem;margin:0 auto;background:#fff;padding:1.5rem 2rem;border-radius:12px}"
    "h1{font-size:1.4rem}"
    "label{display:block;font-weight:600;margin-bottom:.25rem}"
    "input{box-sizing:border-box;width:100%;padding:.5rem;font-size:1rem}"
    "button{font-size:1rem;padding:.5rem 1.25rem}"
    ".aviso{color:#b00020;font-weight:600}";

// The policy: nothing but the page itself, its one stylesheet (by digest) and a form that
// posts back to this server.
const std::string& politica() {
  // Computed once, on first use, from the SHA-256 of kEstilo encoded in base64.
  static const std::string texto = [] {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> resumen{};
    SHA256(reinterpret_cast<const unsigned char*>(kEstilo.data()), kEstilo.size(), resumen.data());
    return "default-src 'none'; style-src 'sha256-" +
           base64_encode(resumen.data(), resumen.size()) +
           "'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
  }();
  return texto;
}

// cuerpo is inserted as-is, so callers must escape any outside text they put into it; only the
// title is escaped here.
std::string documento(std::string_view titulo, std::string_view cuerpo) {
  std::string html;
  html += "<!DOCTYPE html>\n<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  html += "<title>" + escapar_html(titulo) + " · Velquin</title>\n";
  html += "<style>" + std::string(kEstilo) + "</style>\n</head>\n<body>\n<main>\n";
  html += "<h1>" + escapar_html(titulo) + "</h1>\n";
  html += cuerpo;
  html += "</main>\n</body>\n</html>\n";
  return html;
}

}  // namespace

// Replaces the five characters significant in HTML, so the result can stand in text and in double-
// or single-quoted attributes; for example a<b" becomes a&lt;b&quot;. Other bytes, UTF-8 included,
// pass through unchanged.
std::string escapar_html(std::string_view texto) {
  std::string out;
  out.reserve(texto.size());
  for (const char c : texto) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string pagina_formulario(std::string_view token, std::string_view aviso) {
  std::string cuerpo =
      "<p>Escribe dos veces la contraseña nueva de tu cuenta. Debe tener al menos 6 "
      "caracteres.</p>\n";
  // The warning appears only when non-empty; its id is what the inputs' aria-describedby refers
  // to.
  if (!aviso.empty()) {
    cuerpo += "<p class=\"aviso\" id=\"aviso\" role=\"alert\">" + escapar_html(aviso) + "</p>\n";
  }
  const std::string describe =
      aviso.empty() ? std::string{} : " aria-describedby=\"aviso\" aria-invalid=\"true\"";
  cuerpo += "<form method=\"post\" action=\"" + std::string(kRutaNuevaContrasena) + "\">\n";
  // The token comes from the link the user opened, so it is escaped before going into the hidden
  // field's value.
  cuerpo += "<input type=\"hidden\" name=\"token\" value=\"" + escapar_html(token) + "\">\n";
  cuerpo +=
      "<p><label for=\"contrasena\">Contraseña nueva</label>\n"
      "<input type=\"password\" id=\"contrasena\" name=\"contrasena\" "
      "autocomplete=\"new-password\" required autofocus" +
      describe +
      "></p>\n"
      "<p><label for=\"confirmacion\">Repite la contraseña nueva</label>\n"
      "<input type=\"password\" id=\"confirmacion\" name=\"confirmacion\" "
      "autocomplete=\"new-password\" required" +
      describe +
      "></p>\n"
      "<p><button type=\"submit\">Guardar la contraseña</button></p>\n"
      "</form>\n";
  return documento("Elige una contraseña nueva", cuerpo);
}

std::string pagina_enlace_no_valido() {
  return documento(
      "El enlace no es válido o ha caducado",
      "<p>Este enlace para restablecer la contraseña no es válido, ya se ha usado o ha "
      "caducado: cada enlace sirve una sola vez y durante una hora.</p>\n"
      "<p>Pide uno nuevo desde la aplicación, con «¿Has olvidado tu contraseña?» en la "
      "pantalla de inicio de sesión.</p>\n");
}

std::string pagina_contrasena_cambiada() {
  return documento("Contraseña cambiada",
                   "<p>Tu contraseña se ha cambiado. Ya puedes iniciar sesión con ella desde la "
                   "aplicación.</p>\n"
                   "<p>Las sesiones que estaban abiertas con la contraseña anterior se han "
                   "cerrado.</p>\n");
}

void responder_pagina(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  // The policy allows only the page's own stylesheet and posting forms back to this server.
  res.set_header("Content-Security-Policy", politica());
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  // no-store keeps pages that carry the reset token out of any cache.
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Frame-Options", "DENY");
  res.set_content(html, "text/html; charset=utf-8");
}

}  // namespace velquin::backend
