// The settings a user types in: refused as the program refuses them at start-up, otherwise
// written into a private ".env" that the next start reads.

#include "services/configuracion_guardada.h"

#include "base/base64.h"
#include "services/clave_publica.h"
#include "services/dotenv.h"
#include "services/supabase_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "env_guard.h"
#include "test_util.h"

namespace velquin {
namespace {

namespace fs = std::filesystem;

// A legacy project key: a JWT whose payload carries the role.
std::string jwt(const nlohmann::json& carga) {
  return base64url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url_encode(carga.dump()) +
         "." + base64url_encode("firma");
}

mode_t modo(const fs::path& ruta) {
  struct stat info {};
  if (::stat(ruta.c_str(), &info) != 0) return static_cast<mode_t>(-1);
  return info.st_mode & 07777;
}

std::vector<std::string> nombres_en(const fs::path& carpeta) {
  std::vector<std::string> n;
  for (const auto& e : fs::directory_iterator(carpeta)) n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

class ConfiguracionGuardadaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // leer_ajustes() loads ".env" into the environment: every name it may set is restored.
    env_.unset("SUPABASE_URL")
        .unset("SUPABASE_KEY")
        .unset("SUPABASE_CA_FILE")
        .unset("VELQUIN_WEB_URL")
        .unset("VELQUIN_UPLOAD_RETRY_DELAYS_MS");
  }
  test::EnvGuard env_;
  test::TempDir dir_;
  test::ScopedChdir cwd_{dir_.path()};
};

TEST(ClavePublica, TellsServiceRoleKeysFromPublicOnes) {
  struct Caso {
    std::string clave;
    bool de_servicio;
  };
  const std::vector<Caso> casos = {
      {jwt({{"iss", "supabase"}, {"role", "service_role"}}), true},
      {jwt({{"iss", "supabase"}, {"role", "anon"}}), false},
      {"sb_secret_abcdef0123456789", true},
      {"sb_publishable_abcdef0123456789", false},
      {"velquin-local-development-key", false},
      {jwt({{"role", 7}}), false},
      {base64url_encode("{}") + "." + base64url_encode("no es json") + ".x", false},
      {"a.b", false},
      {"a.b.c.d", false},
      {"a.!!!.c", false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(es_clave_de_servicio(c.clave), c.de_servicio) << c.clave;
  }
}

TEST_F(ConfiguracionGuardadaTest, RefusesWhatStartUpRefusesAndLeavesTheFileAlone) {
  const std::string anterior = "# mis ajustes\nVELQUIN_WEB_URL=https://recibir.example\n";
  test::write_file(".env", anterior);
  ::chmod(".env", 0640);

  struct Caso {
    std::string url;
    std::string clave;
    std::string mensaje;  // part of the start-up message
  };
  const std::vector<Caso> casos = {
      {"", "clave", "Credenciales no configuradas"},
      {"https://ref.supabase.co", "   ", "Credenciales no configuradas"},
      {"ref.supabase.co", "clave", "no es una dirección válida"},
      {"ftp://ref.supabase.co", "clave", "no es una dirección válida"},
      {"https://ref.supabase.co/?x=1", "clave", "no es una dirección válida"},
      {"https://yo:secreto@ref.supabase.co", "clave", "no es una dirección válida"},
      {"http://ref.supabase.co", "clave", "http:// sin cifrar"},
      {"http://192.168.1.10:54321", "clave", "http:// sin cifrar"},
      {"https://ref.supabase.co", "cla\x01ve", "caracteres no válidos"},
      {"https://ref.supabase.co", jwt({{"role", "service_role"}}), "service_role"},
      {"https://ref.supabase.co", "sb_secret_0123456789", "service_role"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.url + " | " + c.clave);
    const std::string problema = problema_configuracion(c.url, c.clave);
    EXPECT_NE(problema.find(c.mensaje), std::string::npos) << problema;
    const auto r = guardar_configuracion(c.url, c.clave);
    EXPECT_EQ(r.estado, EstadoGuardado::no_valida);
    EXPECT_EQ(r.mensaje, problema);
  }
  EXPECT_EQ(test::read_file(".env"), anterior);
  EXPECT_EQ(modo(".env"), 0640);
  EXPECT_EQ(nombres_en(dir_.path()), std::vector<std::string>{".env"});
  EXPECT_EQ(std::getenv("SUPABASE_URL"), nullptr);

  // The service itself refuses a service key when it starts, from the environment too.
  env_.set("SUPABASE_URL", "https://ref.supabase.co").set("SUPABASE_KEY", "sb_secret_x");
  EXPECT_THROW(SupabaseService{}, ConfigError);
}

TEST_F(ConfiguracionGuardadaTest, WritesAPrivateFileThatTheNextStartReads) {
  struct Caso {
    std::string url;
    std::string clave;
    std::string url_leida;
    std::string clave_leida;
  };
  const std::vector<Caso> casos = {
      {"https://ref.supabase.co", jwt({{"role", "anon"}}), "https://ref.supabase.co",
       jwt({{"role", "anon"}})},
      {"  http://127.0.0.1:54321/ \n", " velquin-local-development-key\t",
       "http://127.0.0.1:54321/", "velquin-local-development-key"},
      {"http://[::1]:8000", "sb_publishable_x", "http://[::1]:8000", "sb_publishable_x"},
      {"http://localhost:54321", "k\"e'y #no-es-comentario \\n", "http://localhost:54321",
       "k\"e'y #no-es-comentario \\n"},
  };
  for (const mode_t mascara : {mode_t{0}, mode_t{022}}) {
    const mode_t previa = ::umask(mascara);
    for (const auto& c : casos) {
      SCOPED_TRACE(c.url + " | " + c.clave);
      fs::remove(".env");
      const auto r = guardar_configuracion(c.url, c.clave);
      ASSERT_EQ(r.estado, EstadoGuardado::guardada) << r.mensaje;
      EXPECT_EQ(modo(".env"), 0600);
      EXPECT_EQ(nombres_en(dir_.path()), std::vector<std::string>{".env"});
      // This process now uses them ...
      EXPECT_STREQ(std::getenv("SUPABASE_URL"), c.url_leida.c_str());
      EXPECT_STREQ(std::getenv("SUPABASE_KEY"), c.clave_leida.c_str());
      // ... and a new start, with nothing in its environment, reads them from the file.
      ::unsetenv("SUPABASE_URL");
      ::unsetenv("SUPABASE_KEY");
      const AjustesSupabase leidos = AjustesSupabase::leer_ajustes();
      EXPECT_EQ(leidos.url, c.url_leida);
      EXPECT_EQ(leidos.clave, c.clave_leida);
      EXPECT_NO_THROW(SupabaseService{leidos});
      ::unsetenv("SUPABASE_URL");
      ::unsetenv("SUPABASE_KEY");
    }
    ::umask(previa);
  }
}

TEST_F(ConfiguracionGuardadaTest, ReplacesTheTwoSettingsAndKeepsEverythingElse) {
  test::write_file(".env",
                   "# proyecto de pruebas\n"
                   "SUPABASE_URL=https://viejo.supabase.co\n"
                   "VELQUIN_WEB_URL=https://recibir.example\n"
                   "export SUPABASE_KEY='vieja'\n"
                   "\n"
                   "SUPABASE_CA_FILE=/etc/ssl/ca.pem");  // no newline at the end
  ::chmod(".env", 0644);
  env_.set("SUPABASE_URL", "https://otro.supabase.co");  // replaced in this process as well

  const auto r = guardar_configuracion("https://nuevo.supabase.co", "nueva");
  ASSERT_EQ(r.estado, EstadoGuardado::guardada) << r.mensaje;
  EXPECT_EQ(test::read_file(".env"),
            "# proyecto de pruebas\n"
            "VELQUIN_WEB_URL=https://recibir.example\n"
            "\n"
            "SUPABASE_CA_FILE=/etc/ssl/ca.pem\n"
            "SUPABASE_URL=\"https://nuevo.supabase.co\"\n"
            "SUPABASE_KEY=\"nueva\"\n");
  EXPECT_EQ(modo(".env"), 0600);
  EXPECT_STREQ(std::getenv("SUPABASE_URL"), "https://nuevo.supabase.co");
}

TEST_F(ConfiguracionGuardadaTest, AFileThatCannotBeReplacedIsReportedAndNothingIsLeft) {
  fs::create_directory(".env");  // the name is taken by a folder
  const auto r = guardar_configuracion("https://ref.supabase.co", "clave");
  EXPECT_EQ(r.estado, EstadoGuardado::no_escrita);
  EXPECT_FALSE(r.mensaje.empty());
  EXPECT_EQ(nombres_en(dir_.path()), std::vector<std::string>{".env"});
  EXPECT_EQ(std::getenv("SUPABASE_URL"), nullptr);

  const auto fuera = guardar_configuracion("https://ref.supabase.co", "clave", "no-existe/.env");
  EXPECT_EQ(fuera.estado, EstadoGuardado::no_escrita);
  EXPECT_NE(fuera.mensaje.find("no-existe"), std::string::npos) << fuera.mensaje;
}

}  // namespace
}  // namespace velquin
