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

}  // namespace

std::string direccion_pagina(const std::string& url_backend, const std::string& ajuste) {
  if (!ajuste.empty()) {
    const auto url = analizar_url(ajuste);
    if (!url) {
      throw ConfigError(
          "Error: VELQUIN_WEB_URL no es una dirección válida; se espera una dirección absoluta "
          "https:// sin usuario, consulta ni fragmento.");
    }
    if (url->scheme != "https" && !url->loopback) {
      throw ConfigError(
          "Error: VELQUIN_WEB_URL usa http:// sin cifrar con un servidor que no es local; use "
          "https:// (http:// solo se admite para 127.0.0.1, ::1 o localhost).");
    }
    return ajuste;
  }
  if (const auto backend = analizar_url(url_backend); backend && backend->loopback) {
    return backend->base + kRutaLocal;
  }
  return WEB_URL;
}

std::string leer_direccion_pagina(const std::string& url_backend) {
  cargar_dotenv(".env");
  const char* valor = std::getenv(kAjuste);
  return direccion_pagina(url_backend, valor ? std::string(valor) : std::string{});
}

}  // namespace velquin
