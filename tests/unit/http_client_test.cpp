// The libcurl layer on its own, against the local backend.

#include "services/http_client.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "base/secure_random.h"
#include "local_backend_fixture.h"
#include "test_util.h"

namespace velquin {
namespace {

using ::testing::HasSubstr;

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new test::LocalBackendFixture(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { (*server_)->clear_requests(); }

  static HttpRequest object_request(const std::string& method, const std::string& id,
                                    const Sesion& s) {
    HttpRequest r;
    r.metodo = method;
    r.url = server_->url() + "/storage/v1/object/archivos-cifrados/" + id;
    r.cabeceras = {{"apikey", server_->key()}, {"Authorization", "Bearer " + s.access_token}};
    return r;
  }

  static test::LocalBackendFixture* server_;
  test::TempDir dir_;
};

test::LocalBackendFixture* HttpClientTest::server_ = nullptr;

TEST_F(HttpClientTest, StreamsAFileBodyAndCutsLongReplies) {
  const Sesion s = server_->create_confirmed_user("h@example.com", "clave-segura-1");
  const std::string bytes(200'000, 'q');
  test::write_file(dir_.file("body.bin"), bytes);
  const std::string id = nuevo_uuid_v4();

  HttpClientOptions options;
  options.max_bytes_respuesta = 1000;
  HttpClient client(options);
  HttpRequest up = object_request("POST", id, s);
  up.cabeceras.emplace_back("Content-Type", "application/octet-stream");
  up.cuerpo_archivo = dir_.file("body.bin");
  const HttpResponse stored = client.ejecutar(up);
  ASSERT_TRUE(stored.transporte_ok()) << stored.fallo.mensaje;
  EXPECT_EQ(stored.estado, 200);
  EXPECT_FALSE(stored.cuerpo_cortado);

  // The same handle again, for a reply longer than the client keeps.
  const HttpResponse got = client.ejecutar(object_request("GET", id, s));
  EXPECT_EQ(got.estado, 200);
  EXPECT_EQ(got.cuerpo, bytes.substr(0, 1000));
  EXPECT_TRUE(got.cuerpo_cortado);

  const HttpResponse removed = client.ejecutar(object_request("DELETE", id, s));
  EXPECT_EQ(removed.estado, 200);
  EXPECT_FALSE((*server_)->object_bytes("archivos-cifrados", id).has_value());

  const auto requests = (*server_)->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[2].method, "DELETE");
}

TEST_F(HttpClientTest, TransportFailuresAreValuesAndTheClientStaysUsable) {
  HttpClient client;
  HttpRequest bad;
  bad.url = server_->url() + "/storage/v1/object/archivos-cifrados/x";
  bad.metodo = "POST";
  bad.cuerpo_archivo = dir_.file("missing.bin");
  const HttpResponse missing = client.ejecutar(bad);
  EXPECT_EQ(missing.fallo.tipo, ErrorHttp::archivo_local);
  EXPECT_THAT(missing.fallo.mensaje, HasSubstr("No se pudo abrir el archivo"));
  EXPECT_EQ(missing.estado, 0);

  HttpRequest other_scheme;
  other_scheme.url = "file:///etc/hostname";
  const HttpResponse refused = client.ejecutar(other_scheme);
  EXPECT_TRUE(refused.fallo);  // only http and https are spoken
  EXPECT_TRUE(refused.cuerpo.empty());

  HttpRequest health;
  health.url = server_->url() + "/auth/v1/health";
  health.cabeceras = {{"apikey", server_->key()}};
  const HttpResponse ok = client.ejecutar(health);
  EXPECT_TRUE(ok.transporte_ok()) << ok.fallo.mensaje;
  EXPECT_EQ(ok.estado, 200);
  EXPECT_EQ((*server_)->requests().size(), 1u);
}

// Every transport failure arrives as a kind of our own, with a text; a reply is no failure.
TEST_F(HttpClientTest, EachTransportFailureHasItsKind) {
  test::write_file(dir_.file("corto.bin"), std::string(100, 'c'));
  const int corto = ::open(dir_.file("corto.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(corto, 0);
  const std::string objeto = server_->url() + "/storage/v1/object/archivos-cifrados/x";

  struct Caso {
    const char* que;
    std::function<void(HttpRequest&)> preparar;
    ErrorHttp esperado;
  };
  const Caso casos[] = {
      {"a reply, even a refusal", [](HttpRequest&) {}, ErrorHttp::ninguno},
      {"nothing listens", [](HttpRequest& p) { p.url = "http://127.0.0.1:1/"; },
       ErrorHttp::sin_conexion},
      {"the whole exchange runs out of time",
       [](HttpRequest& p) {
         (*server_)->set_reply_delay_ms(2000);
         p.tiempo_limite = std::chrono::milliseconds(200);
       },
       ErrorHttp::tiempo_agotado},
      {"stopped by its own abort check", [](HttpRequest& p) { p.abortar = [] { return true; }; },
       ErrorHttp::abortada},
      {"body file missing",
       [&](HttpRequest& p) {
         p.metodo = "POST";
         p.cuerpo_archivo = dir_.file("no-existe.bin");
       },
       ErrorHttp::archivo_local},
      {"body file shorter than promised",
       [&](HttpRequest& p) {
         p.metodo = "POST";
         p.cuerpo_tramo = TramoArchivo{corto, 0, 1'000'000};
       },
       ErrorHttp::archivo_local},
      {"a scheme the client does not speak", [](HttpRequest& p) { p.url = "ftp://127.0.0.1/"; },
       ErrorHttp::otro},
  };
  HttpClient client;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    HttpRequest p;
    p.url = objeto;
    p.cabeceras = {{"apikey", server_->key()}};
    c.preparar(p);
    const HttpResponse r = client.ejecutar(p);
    (*server_)->set_reply_delay_ms(0);
    EXPECT_EQ(r.fallo.tipo, c.esperado) << r.fallo.mensaje;
    EXPECT_EQ(static_cast<bool>(r.fallo), c.esperado != ErrorHttp::ninguno);
    EXPECT_EQ(r.fallo.mensaje.empty(), c.esperado == ErrorHttp::ninguno);
    EXPECT_EQ(r.estado != 0, c.esperado == ErrorHttp::ninguno);
  }
  ::close(corto);
}

}  // namespace
}  // namespace velquin
