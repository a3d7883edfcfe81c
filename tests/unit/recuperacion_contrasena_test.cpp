// Password recovery against the real local backend: the request carries the address alone, the
// answer does not tell registered addresses from others, and the link reaches the backend's
// standard output for an account only.

#include "services/recuperacion_contrasena.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "backend_command.h"
#include "local_backend_fixture.h"

namespace velquin {
namespace {

using json = nlohmann::json;

// Fills only the URL and the key; every other field of AjustesSupabase keeps its default.
AjustesSupabase ajustes(const std::string& url, const std::string& clave) {
  AjustesSupabase a;
  a.url = url;
  a.clave = clave;
  return a;
}

// Reads the whole file as text; a file that cannot be opened yields an empty string.
std::string contenido(const std::filesystem::path& ruta) {
  std::ifstream in(ruta);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines of the program's output that hold `texto`, once at least `cuantas` do (or after
// ten seconds, whatever there is).
std::vector<std::string> lineas_con(const test::BackendCommand& servidor, const std::string& texto,
                                    std::size_t cuantas) {
  // The output file is reread from the start on each pass, because the backend keeps appending to
  // it while the test runs; passes are 20 ms apart.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::string> halladas;
  do {
    // Cleared on each pass so lines found on an earlier read are not counted twice.
    halladas.clear();
    std::istringstream in(contenido(servidor.stdout_file()));
    for (std::string l; std::getline(in, l);) {
      if (l.find(texto) != std::string::npos) halladas.push_back(l);
    }
    // With fewer matches after ten seconds the partial list is returned, and the caller's size
    // assertion prints the whole output.
    if (halladas.size() >= cuantas) break;
    ::poll(nullptr, 0, 20);
  } while (std::chrono::steady_clock::now() < limite);
  return halladas;
}

// Status 0 with an empty body stands for a request that got no HTTP reply at all.
struct Respuesta {
  int status = 0;
  std::string cuerpo;
};

// Posts a raw body straight to the backend, bypassing solicitar_recuperacion, so tests can compare
// exact reply bytes and send bodies the service never builds; con_clave false drops the apikey
// header.
Respuesta publicar(const test::BackendCommand& servidor, const std::string& ruta,
                   const std::string& cuerpo, bool con_clave = true) {
  httplib::Client c("127.0.0.1", servidor.port());
  httplib::Headers h;
  if (con_clave) h.emplace("apikey", servidor.key());
  const auto r = c.Post(ruta, h, cuerpo, "application/json");
  if (!r) return {};
  return {r->status, r->body};
}

TEST(RecuperacionContrasena, KnownAndUnknownAddressesAnswerAlikeAndOnlyAnAccountGetsALink) {
  test::BackendCommand servidor;
  ASSERT_TRUE(servidor.ok());
  const std::string url = "http://127.0.0.1:" + std::to_string(servidor.port());
  const std::string password = "secreto-que-no-se-imprime-7";
  // Registers the account first, so one of the two addresses below is known to the backend.
  ASSERT_EQ(publicar(servidor, "/auth/v1/signup",
                     json{{"email", "ana@example.com"}, {"password", password}}.dump())
                .status,
            200);

  const auto desconocida =
      solicitar_recuperacion(ajustes(url, servidor.key()), "nadie@example.com");
  // The mixed-case address still reaches the lower-case account: one of the two links expected
  // below comes from this call.
  const auto conocida = solicitar_recuperacion(ajustes(url, servidor.key()), "Ana@Example.com");
  // Both results are checked the same way, since the service must not report a difference between
  // them.
  for (const auto* r : {&desconocida, &conocida}) {
    EXPECT_EQ(r->estado, EstadoRecuperacion::solicitada) << r->detalle;
    EXPECT_EQ(r->http, 200);
    EXPECT_TRUE(r->respondio());
  }
  // The same bytes either way, as seen on the wire.
  const Respuesta a = publicar(servidor, "/auth/v1/recover", R"({"email":"nadie@example.com"})");
  const Respuesta b = publicar(servidor, "/auth/v1/recover", R"({"email":"ana@example.com"})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.cuerpo, b.cuerpo);
  // An empty object in both bodies means neither the status nor the content reveals whether the
  // address is registered.
  EXPECT_EQ(json::parse(a.cuerpo), json::object());

  // Two requests for the account, two links, each with a token of its own.
  const auto lineas = lineas_con(servidor, "recovery link", 2);
  ASSERT_EQ(lineas.size(), 2u) << contenido(servidor.stdout_file());
  // The token must be exactly 32 characters from A–Z, a–z, 0–9, underscore and hyphen.
  const std::regex forma("password recovery link for ana@example\\.com: " + url +
                         "/auth/v1/verify\\?token=([A-Za-z0-9_-]{32})&type=recovery");
  std::vector<std::string> tokens;
  for (const auto& l : lineas) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, forma)) << l;
    tokens.push_back(m[1]);
  }
  EXPECT_NE(tokens[0], tokens[1]);
  const std::string salida = contenido(servidor.stdout_file());
  // Searching the whole output shows that neither the unknown address nor the password was ever
  // printed.
  EXPECT_EQ(salida.find("nadie@example.com"), std::string::npos) << salida;
  EXPECT_EQ(salida.find(password), std::string::npos);
}

TEST(RecuperacionContrasena, TheRequestCarriesTheAddressAlone) {
  test::LocalBackendFixture backend;
  (void)backend.create_confirmed_user("ana@example.com", "secreto123");
  const auto r = solicitar_recuperacion(ajustes(backend.url(), backend.key()), "ana@example.com");
  ASSERT_EQ(r.estado, EstadoRecuperacion::solicitada) << r.detalle;

  // The fixture records each request it handles; the recovery call is the last one made.
  const auto vistas = backend->requests();
  ASSERT_FALSE(vistas.empty());
  const auto& p = vistas.back();
  EXPECT_EQ(p.method, "POST");
  EXPECT_EQ(p.path, "/auth/v1/recover");
  // An empty query string means the address travels only in the JSON body.
  EXPECT_TRUE(p.params.empty());
  EXPECT_EQ(json::parse(p.body), (json{{"email", "ana@example.com"}}));
  EXPECT_EQ(p.header("apikey"), backend.key());
  // No user token: the project key stands in as the caller, as for sign-in.
  EXPECT_EQ(p.header("Authorization"), "Bearer " + backend.key());
}

TEST(RecuperacionContrasena, RefusalsAreAnswersAndKeepTheirCauseForTheLog) {
  test::BackendCommand servidor;
  ASSERT_TRUE(servidor.ok());
  const std::string url = "http://127.0.0.1:" + std::to_string(servidor.port());

  struct Caso {
    const char* que;
    std::string cuerpo;
    bool con_clave;
    int status;
  };
  // Each malformed request maps to its own status: 401 without the key, 422 with no email field,
  // and 400 for a body that is not JSON, a non-text email or a malformed address.
  const std::vector<Caso> casos = {
      {"no project key", R"({"email":"ana@example.com"})", false, 401},
      {"not JSON", "{email", true, 400},
      {"no address", "{}", true, 422},
      {"address not text", R"({"email":7})", true, 400},
      {"not an address", R"({"email":"ana@"})", true, 400},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    EXPECT_EQ(publicar(servidor, "/auth/v1/recover", c.cuerpo, c.con_clave).status, c.status);
  }

  // A refusal still counts as an answer: the HTTP status is kept, and detalle holds both the
  // status and the server's reason.
  const auto mala = solicitar_recuperacion(ajustes(url, servidor.key()), "no-es-una-direccion");
  EXPECT_EQ(mala.estado, EstadoRecuperacion::rechazada);
  EXPECT_TRUE(mala.respondio());
  EXPECT_EQ(mala.http, 400);
  EXPECT_NE(mala.detalle.find("HTTP 400"), std::string::npos) << mala.detalle;
  EXPECT_NE(mala.detalle.find("invalid format"), std::string::npos) << mala.detalle;

  // A wrong project key is refused with 401 and reported as rechazada, not as a connection
  // failure.
  const auto otra_clave = solicitar_recuperacion(ajustes(url, "otra-clave"), "ana@example.com");
  EXPECT_EQ(otra_clave.estado, EstadoRecuperacion::rechazada);
  EXPECT_EQ(otra_clave.http, 401);
}

TEST(RecuperacionContrasena, NoServerAndUnusableSettingsAreToldApart) {
  // A port that was just free: bound for a moment, never listened on, closed again.
  int puerto = 0;
  {
    // Binding to port 0 makes the kernel pick a free loopback port, which getsockname reads back.
    // The socket is closed without ever listening, so nothing should accept connections there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof dir;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&dir), sizeof dir) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&dir), &largo) == 0) {
      puerto = ntohs(dir.sin_port);
    }
    ::close(fd);
  }
  ASSERT_GT(puerto, 0);
  const auto sin_servidor = solicitar_recuperacion(
      ajustes("http://127.0.0.1:" + std::to_string(puerto), "clave"), "ana@example.com");
  // With no server there is no status to keep, so http stays 0 while detalle still carries a
  // reason.
  EXPECT_EQ(sin_servidor.estado, EstadoRecuperacion::sin_conexion);
  EXPECT_FALSE(sin_servidor.respondio());
  EXPECT_EQ(sin_servidor.http, 0);
  EXPECT_FALSE(sin_servidor.detalle.empty());

  // Settings the program would refuse at start-up are not used to send anything.
  for (const auto& [url, clave] : std::vector<std::pair<std::string, std::string>>{
           {"http://example.com", "clave"}, {"", "clave"}, {"https://x.example", ""}}) {
    SCOPED_TRACE(url + " " + clave);
    // Plain http to a non-loopback host, an empty URL and an empty key all end as local, with a
    // reason in detalle and respondio() false.
    const auto r = solicitar_recuperacion(ajustes(url, clave), "ana@example.com");
    EXPECT_EQ(r.estado, EstadoRecuperacion::local);
    EXPECT_FALSE(r.respondio());
    EXPECT_FALSE(r.detalle.empty());
  }
}

}  // namespace
}  // namespace velquin
