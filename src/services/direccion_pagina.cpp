/*
 * Chooses the address of the receiving page and builds share links on it: a setting is checked and
 * used as written, a local backend gets its own page, and anything else uses WEB_URL; links carry
 * id, key and name, percent-encoded, in the fragment.
 */
#include "services/direccion_pagina.h"

#include "services/dotenv.h"
#include "services/http_client.h"
#include "services/supabase_service.h"

#include <cstdlib>

namespace velquin {
namespace {

constexpr const char* kAjuste = "VELQUIN_WEB_URL";
// Where the local backend serves the page.
constexpr const char* kRutaLocal = "/recibir/";

bool sin_ruta(const std::string& direccion) {
  const auto esquema = direccion.find("://");
  return esquema == std::string::npos || direccion.find('/', esquema + 3) == std::string::npos;
}

std::string con_fragmento(const std::string& direccion, const std::string& fragmento) {
  return direccion + (sin_ruta(direccion) ? "/#" : "#") + fragmento;
}

}  // namespace

std::string direccion_pagina(const std::string& url_backend, const std::string& ajuste) {
  if (!ajuste.empty()) {
    const auto url = analizar_url(ajuste);
    if (!url) {
      throw ConfigError(
          "Error: VELQUIN_WEB_URL no es una dirección válida; se espera una dirección absoluta "
          "https:// sin usuario, consulta ni fragmento.",
          CausaConfig::direccion_pagina);
    }
    if (url->esquema != "https" && !url->local) {
      throw ConfigError(
          "Error: VELQUIN_WEB_URL usa http:// sin cifrar con un servidor que no es local; use "
          "https:// (http:// solo se admite para 127.0.0.1, ::1 o localhost).",
          CausaConfig::direccion_pagina);
    }
    // The setting is returned as typed, not rebuilt from the parsed address.
    return ajuste;
  }
  if (const auto backend = analizar_url(url_backend); backend && backend->local) {
    return backend->base + kRutaLocal;
  }
  return WEB_URL;
}

std::string leer_direccion_pagina(const std::string& url_backend) {
  // Loading .env first lets a value written there count; an unset and an empty variable both fall
  // back to the derived address.
  cargar_dotenv(".env");
  const char* valor = std::getenv(kAjuste);
  return direccion_pagina(url_backend, valor ? std::string(valor) : std::string{});
}

std::string codificar_componente(const std::string& texto) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string salida;
  salida.reserve(texto.size());
  for (const char ch : texto) {
    const auto c = static_cast<unsigned char>(ch);
    // Only the unreserved characters of RFC 3986 pass; every other byte becomes %XX in uppercase
    // hex, so a space gives %20 and the UTF-8 bytes of ñ give %C3%B1.
    const bool libre = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (libre) {
      salida += ch;
    } else {
      salida += '%';
      salida += kHex[c >> 4];
      salida += kHex[c & 0x0f];
    }
  }
  return salida;
}

std::string enlace_completo(const std::string& direccion, const std::string& id,
                            const std::string& llave, const std::string& nombre) {
  // The key rides in the fragment, which browsers do not send to the server with the page request.
  return con_fragmento(direccion, "id=" + codificar_componente(id) +
                                      "&llave=" + codificar_componente(llave) +
                                      "&nombre=" + codificar_componente(nombre));
}

std::string enlace_sin_llave(const std::string& direccion, const std::string& id,
                             const std::string& nombre) {
  return con_fragmento(
      direccion, "id=" + codificar_componente(id) + "&nombre=" + codificar_componente(nombre));
}

}  // namespace velquin
