// The receiving page's address: the default, the local backend's own page, a self-hosted page
// named by VELQUIN_WEB_URL, and the values refused; then how the controller picks it up.

#include "services/direccion_pagina.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "controllers/app_controller.h"
#include "env_guard.h"
#include "services/supabase_service.h"
#include "test_util.h"

namespace velquin {
namespace {

struct CasoDireccion {
  const char* backend;
  const char* ajuste;    // VELQUIN_WEB_URL; "" when not set
  const char* esperada;  // the address, or nullptr when refused
  const char* error;     // a piece of the refusal's text
};

TEST(DireccionPagina, FollowsTheSettingThenTheLocalBackendThenTheDefault) {
  const CasoDireccion casos[] = {
      // the hosted backend: the product's page
      {"https://abc.supabase.co", "", WEB_URL, nullptr},
      {"https://127.0.0.1.example.com", "", WEB_URL, nullptr},
      // a backend on this machine serves the page itself under /recibir/
      {"http://127.0.0.1:54321", "", "http://127.0.0.1:54321/recibir/", nullptr},
      {"http://127.0.0.1:54321/", "", "http://127.0.0.1:54321/recibir/", nullptr},
      {"http://localhost:9", "", "http://localhost:9/recibir/", nullptr},
      {"http://[::1]:9", "", "http://[::1]:9/recibir/", nullptr},
      {"https://127.0.0.1:8443/proyecto", "", "https://127.0.0.1:8443/proyecto/recibir/", nullptr},
      // a self-hosted page wins over both, used as written
      {"https://abc.supabase.co", "https://archivos.example.org/recibir/",
       "https://archivos.example.org/recibir/", nullptr},
      {"http://127.0.0.1:54321", "https://archivos.example.org", "https://archivos.example.org",
       nullptr},
      {"https://abc.supabase.co", "http://127.0.0.1:8080/recibir/",
       "http://127.0.0.1:8080/recibir/", nullptr},
      {"https://abc.supabase.co", "http://localhost/", "http://localhost/", nullptr},
      // refused: plain http to another machine
      {"https://abc.supabase.co", "http://archivos.example.org/", nullptr, "http:// sin cifrar"},
      {"http://127.0.0.1:54321", "http://10.0.0.1/recibir/", nullptr, "http:// sin cifrar"},
      // refused: not an absolute https address without user, query or fragment
      {"https://abc.supabase.co", "archivos.example.org", nullptr, "no es una dirección válida"},
      {"https://abc.supabase.co", "/recibir/", nullptr, "no es una dirección válida"},
      {"https://abc.supabase.co", "ftp://archivos.example.org", nullptr,
       "no es una dirección válida"},
      {"https://abc.supabase.co", "javascript:alert(1)", nullptr, "no es una dirección válida"},
      {"https://abc.supabase.co", "https://", nullptr, "no es una dirección válida"},
      {"https://abc.supabase.co", "https://yo:clave@archivos.example.org", nullptr,
       "no es una dirección válida"},
      {"https://abc.supabase.co", "https://archivos.example.org/?a=1", nullptr,
       "no es una dirección válida"},
      {"https://abc.supabase.co", "https://archivos.example.org/#id=1", nullptr,
       "no es una dirección válida"},
      {"https://abc.supabase.co", "https://archivos example.org", nullptr,
       "no es una dirección válida"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.backend) + " | " + c.ajuste);
    if (c.esperada) {
      EXPECT_EQ(direccion_pagina(c.backend, c.ajuste), c.esperada);
      continue;
    }
    try {
      (void)direccion_pagina(c.backend, c.ajuste);
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
      const std::string texto = e.what();
      EXPECT_NE(texto.find(c.error), std::string::npos) << texto;
      EXPECT_NE(texto.find("VELQUIN_WEB_URL"), std::string::npos) << texto;
    }
  }
}

TEST(EnlacePaquete, EncodesEveryValueAndPutsASlashBeforeTheFragmentOfAnEmptyPath) {
  const std::string id = "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
  const struct {
    const char* direccion;
    const char* llave;
    const char* nombre;
    const char* completo;
    const char* sin_llave;
  } casos[] = {
      {"http://127.0.0.1:54321/recibir/", "Ab3dEf6hIj9lMn2p", "informe.pdf",
       "http://127.0.0.1:54321/recibir/#id=0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b"
       "&llave=Ab3dEf6hIj9lMn2p&nombre=informe.pdf",
       "http://127.0.0.1:54321/recibir/#id=0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b"
       "&nombre=informe.pdf"},
      // no path: "/" before '#'; spaces, '+', UTF-8 and the fragment's own separators encoded
      {"https://recibir.velquin.app", "zzzzzzzzzzzzzzzz", "año 2027+IVA & co=1#2%.txt",
       "https://recibir.velquin.app/#id=0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b"
       "&llave=zzzzzzzzzzzzzzzz&nombre=a%C3%B1o%202027%2BIVA%20%26%20co%3D1%232%25.txt",
       "https://recibir.velquin.app/#id=0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b"
       "&nombre=a%C3%B1o%202027%2BIVA%20%26%20co%3D1%232%25.txt"},
      {"https://archivos.example.org:8443", "0123456789abcdef", "~a-b_c.d",
       "https://archivos.example.org:8443/#id=0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b"
       "&llave=0123456789abcdef&nombre=~a-b_c.d",
       "https://archivos.example.org:8443/#id=0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b"
       "&nombre=~a-b_c.d"},
      {"https://archivos.example.org/recibir", "0123456789abcdef", "",
       "https://archivos.example.org/recibir#id=0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b"
       "&llave=0123456789abcdef&nombre=",
       "https://archivos.example.org/recibir#id=0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b&nombre="},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(enlace_completo(c.direccion, id, c.llave, c.nombre), c.completo);
    EXPECT_EQ(enlace_sin_llave(c.direccion, id, c.nombre), c.sin_llave);
  }
  // Every byte outside the unreserved set, control and high bytes included.
  std::string todos;
  for (int b = 0; b < 256; ++b) todos += static_cast<char>(b);
  const std::string codificado = codificar_componente(todos);
  std::string esperado;
  for (int b = 0; b < 256; ++b) {
    const bool libre = std::isalnum(b) || b == '-' || b == '.' || b == '_' || b == '~';
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", b);
    esperado += libre ? std::string(1, static_cast<char>(b)) : std::string(hex);
  }
  EXPECT_EQ(codificado, esperado);
}

class DireccionPaginaAjustes : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("SUPABASE_URL", "http://127.0.0.1:9").set("SUPABASE_KEY", "k");
    env_.unset("VELQUIN_WEB_URL").unset("SUPABASE_CA_FILE").unset("VELQUIN_UPLOAD_RETRY_DELAYS_MS");
  }
  test::TempDir dir_;
  test::ScopedChdir cd_{dir_.path()};
  test::EnvGuard env_;
};

TEST_F(DireccionPaginaAjustes, TheControllerReadsTheSettingFromTheEnvironmentOrDotenv) {
  EXPECT_EQ(AppController().direccion_web(), "http://127.0.0.1:9/recibir/");

  test::write_file(".env", "VELQUIN_WEB_URL=https://desde-archivo.example.org/recibir/\n");
  EXPECT_EQ(AppController().direccion_web(), "https://desde-archivo.example.org/recibir/");

  env_.set("VELQUIN_WEB_URL", "https://desde-entorno.example.org");
  EXPECT_EQ(AppController().direccion_web(), "https://desde-entorno.example.org");

  // Empty counts as not set, as for the backend's settings.
  env_.set("VELQUIN_WEB_URL", "");
  EXPECT_EQ(AppController().direccion_web(), "http://127.0.0.1:9/recibir/");
}

TEST_F(DireccionPaginaAjustes, ABadSettingFailsTheControllerBeforeTheHistoryFileIsMade) {
  env_.set("VELQUIN_WEB_URL", "http://archivos.example.org/recibir/");
  try {
    AppController controlador;
    ADD_FAILURE() << "accepted";
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("VELQUIN_WEB_URL"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "boveda_local.db"));
}

}  // namespace
}  // namespace velquin
