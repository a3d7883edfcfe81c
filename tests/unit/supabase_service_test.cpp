// The backend service against the local backend over real HTTP on loopback.

#include "services/supabase_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "base/secure_random.h"
#include "env_guard.h"
#include "local_backend_fixture.h"
#include "models/paquete_metadata.h"
#include "resultado_llamada_test.h"
#include "service_names.h"
#include "services/mensajes_cuenta.h"
#include "test_util.h"

namespace velquin {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using test::kBucket;
using test::kTable;

// One local backend serves the whole suite: it is created in SetUpTestSuite and deleted in
// TearDownTestSuite. Users, objects and rows therefore persist from test to test, which is why
// tests use uuid-based emails and ids. SetUp restores only the fault switches, the confirmation
// rule and the request log.
class SupabaseServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new test::LocalBackendFixture(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // Clearing the request log last lets each test count only its own requests, starting from
    // zero.
    backend().reset_faults();
    backend().set_require_email_confirmation(false);
    backend().clear_requests();
  }

  static backend::LocalBackend& backend() { return server_->server(); }

  // With a session the service acts as that user. Without one it has only the project key, which
  // the anonymous cases below show cannot write.
  static std::unique_ptr<SupabaseService> service(std::optional<Sesion> sesion = std::nullopt,
                                                  HttpClientOptions http = {}) {
    AjustesSupabase ajustes{server_->url(), server_->key(), "", http};
    return std::make_unique<SupabaseService>(ajustes, std::move(sesion));
  }

  // A fresh confirmed user with a session handed out by the backend.
  static Sesion signed_in_user() {
    // An 8-character uuid prefix keeps the address unique across tests that share the one backend.
    return server_->create_confirmed_user("u" + nuevo_uuid_v4().substr(0, 8) + "@example.com",
                                          "correct-horse-1");
  }

  // An address on which nothing listens.
  static std::string dead_url() { return test::direccion_sin_servidor(); }

  std::string package_file(const std::string& bytes) {
    // The name is the same on every call, so each call overwrites the previous content. The upload
    // test checks that this name never appears in any request header.
    const std::string path = dir_.file("paquete-local.bin.vqn");
    test::write_file(path, bytes);
    return path;
  }

  // Fixed metadata whose to_dict() is compared both with the stored row and with the request body.
  static PaqueteMetadata record(const std::string& id) {
    PaqueteMetadata m;
    m.id = id;
    m.tamano_bytes = 1234;
    m.creado_en = "2025-03-01T10:15:30.123456+00:00";
    m.expira_en = "2025-03-02T10:15:30.123456+00:00";
    return m;
  }

  static test::LocalBackendFixture* server_;
  test::TempDir dir_;
};

test::LocalBackendFixture* SupabaseServiceTest::server_ = nullptr;

// ---- sign-up --------------------------------------------------------------------------

TEST_F(SupabaseServiceTest, SignUpSendsOnlyEmailAndPassword) {
  auto s = service();
  const std::string email = "nuevo" + nuevo_uuid_v4().substr(0, 8) + "@example.com";
  EXPECT_EQ(s->crear_usuario(email, "clave-segura-1").par(),
            ParResultado(true, "Registro exitoso"));

  // Exactly one request is logged: signing up must not also sign in or make any other call.
  const auto requests = backend().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/auth/v1/signup");
  EXPECT_EQ(requests[0].header("apikey"), server_->key());
  const auto body = nlohmann::json::parse(requests[0].body);
  // The body must hold only these two fields; any extra field fails the comparison.
  EXPECT_EQ(body, (nlohmann::json{{"email", email}, {"password", "clave-segura-1"}}));
  EXPECT_FALSE(s->sesion().has_value());  // a sign-up does not sign in
}

// Each refusal the service gives reads as a Spanish sentence; the server's words stay in the
// detail for diagnosis.
TEST_F(SupabaseServiceTest, RefusedSignUpSaysWhyInSpanish) {
  const std::string taken = "taken" + nuevo_uuid_v4().substr(0, 8) + "@example.com";
  backend().create_user(taken, "whatever-123");
  auto s = service();

  struct Caso {
    const char* nombre;
    int fallo_estado;  // a refusal the backend is told to give (0: none, the real check)
    const char* fallo_texto;
    std::string email;
    const char* password;
    const char* mensaje;
    const char* en_detalle;
  };
  // The first three cases rely on the backend's own checks; the last three inject a refusal with
  // the given status and text.
  const Caso casos[] = {
      {"already registered", 0, "", taken, "another-123",
       "Ya existe una cuenta con ese correo: inicia sesión o recupera la contraseña.",
       "User already registered"},
      {"short password", 0, "", "short" + taken, "12345",
       "La contraseña debe tener al menos 6 caracteres.", "at least 6 characters"},
      {"malformed address", 0, "", "sin-arroba", "fine-password-1",
       "La dirección de correo no es válida.", "invalid format"},
      {"sign-ups disabled", 422, "Signups not allowed for this instance", "x" + taken,
       "fine-password-1", "Este servidor no admite registros nuevos ahora mismo.",
       "Signups not allowed"},
      {"mail not sent", 500, "Error sending confirmation email", "y" + taken, "fine-password-1",
       "No se pudo enviar el correo de confirmación: vuelve a intentarlo dentro de un rato.",
       "HTTP 500"},
      {"rate limited", 429, "email rate limit exceeded", "z" + taken, "fine-password-1",
       "Demasiados intentos seguidos: espera un momento y vuelve a intentarlo.",
       "email rate limit exceeded"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Faults are reset for every case, so a refusal injected for one case cannot affect the next.
    backend().reset_faults();
    if (c.fallo_estado != 0) backend().refuse_signups(c.fallo_estado, c.fallo_texto);
    const ResultadoOperacion r = s->crear_usuario(c.email, c.password);
    EXPECT_EQ(r.par(), ParResultado(false, c.mensaje));
    // The detail keeps the server's own words; for the 500 case it keeps the status instead.
    EXPECT_THAT(r.detalle, HasSubstr(c.en_detalle));
  }
}

// ---- sign-in --------------------------------------------------------------------------

TEST_F(SupabaseServiceTest, SignInKeepsTheSession) {
  const std::string email = "login" + nuevo_uuid_v4().substr(0, 8) + "@example.com";
  backend().create_user(email, "clave-segura-1");
  auto s = service();
  EXPECT_EQ(s->iniciar_sesion(email, "clave-segura-1").par(), ParResultado(true, "Login correcto"));
  ASSERT_TRUE(s->sesion().has_value());
  EXPECT_FALSE(s->sesion()->access_token.empty());
  EXPECT_FALSE(s->sesion()->refresh_token.empty());
  EXPECT_GT(s->sesion()->expires_at, 0);
  EXPECT_EQ(s->sesion()->email, email);

  // Password sign-in is a single POST to the token endpoint, with grant_type=password in the query
  // and the credentials as JSON.
  const auto requests = backend().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/auth/v1/token");
  EXPECT_EQ(requests[0].param("grant_type"), "password");
  EXPECT_EQ(nlohmann::json::parse(requests[0].body),
            (nlohmann::json{{"email", email}, {"password", "clave-segura-1"}}));
}

// "Credenciales incorrectas" only where the server refused the address and password; an
// unconfirmed account and a server that does not answer each say so.
TEST_F(SupabaseServiceTest, FailedSignInSaysWhatWentWrong) {
  const std::string email = "fail" + nuevo_uuid_v4().substr(0, 8) + "@example.com";
  const std::string unconfirmed = "unconf" + nuevo_uuid_v4().substr(0, 8) + "@example.com";
  // The first user is created before confirmation becomes required. The second is created
  // explicitly unconfirmed after the rule is switched on.
  backend().create_user(email, "clave-segura-1");
  backend().set_require_email_confirmation(true);
  backend().create_user(unconfirmed, "clave-segura-1", /*confirmed=*/false);
  const ParResultado refused{false, "Credenciales incorrectas"};

  auto s = service();
  EXPECT_EQ(s->iniciar_sesion(email, "wrong-password").par(), refused);
  EXPECT_EQ(s->iniciar_sesion("nobody@example.com", "clave-segura-1").par(), refused);
  // Empty credentials get the same generic refusal, not a different message.
  EXPECT_EQ(s->iniciar_sesion("", "").par(), refused);
  const ResultadoOperacion sin_confirmar = s->iniciar_sesion(unconfirmed, "clave-segura-1");
  EXPECT_EQ(sin_confirmar.par(),
            ParResultado(false,
                         "Tu cuenta aún no está confirmada: abre el enlace del correo de "
                         "confirmación y vuelve a intentarlo."));
  EXPECT_THAT(sin_confirmar.detalle, HasSubstr("Email not confirmed"));
  // None of the failed attempts left a session behind.
  EXPECT_FALSE(s->sesion().has_value());

  // Network down: nothing listens on the address any more.
  auto dead =
      std::make_unique<SupabaseService>(AjustesSupabase{dead_url(), server_->key(), "", {}});
  // A closed port yields the shared no-connection message, the sin_conexion cause and "Fallo de
  // conexión" in the detail.
  const ResultadoOperacion sin_red = dead->iniciar_sesion(email, "clave-segura-1");
  EXPECT_EQ(sin_red.par(), ParResultado(false, kSinConexionServidor));
  EXPECT_EQ(sin_red.causa, CausaFallo::sin_conexion);
  EXPECT_THAT(sin_red.detalle, HasSubstr("Fallo de conexión"));
}

TEST_F(SupabaseServiceTest, SignUpWithoutNetworkSaysSoInSpanish) {
  auto dead =
      std::make_unique<SupabaseService>(AjustesSupabase{dead_url(), server_->key(), "", {}});
  const ResultadoOperacion r = dead->crear_usuario("a@example.com", "clave-segura-1");
  EXPECT_EQ(r.par(), ParResultado(false, kSinConexionServidor));
  // The detail keeps the transport's own English text next to the Spanish message.
  EXPECT_THAT(r.detalle, HasSubstr("Failed to connect to 127.0.0.1 port"));
}

// ---- upload ---------------------------------------------------------------------------

TEST_F(SupabaseServiceTest, UploadStoresTheBytesUnderTheBareId) {
  const Sesion sesion = signed_in_user();
  auto s = service(sesion);
  std::string bytes(300'000, '\0');
  // Byte i is (7*i + 3) mod 256. Because 7 is odd, every value occurs, zero bytes included, so any
  // step that stopped at a NUL would fail the byte comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  const std::string path = package_file(bytes);
  const std::string id = nuevo_uuid_v4();

  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  // Progress reports are collected as (sent, total) pairs and checked after the upload.
  const ResultadoLlamada subida = s->subir_archivo_cifrado(id, path, [&](const AvanceSubida& a) {
    const std::uint64_t sent = a.enviados;
    const std::uint64_t total = a.total;
    progress.emplace_back(sent, total);
  });
  ASSERT_TRUE(subida) << subida.detalle;

  EXPECT_EQ(backend().object_bytes(kBucket, id), bytes);
  const auto objects = backend().objects(kBucket);
  const auto it =
      std::find_if(objects.begin(), objects.end(), [&](const auto& o) { return o.name == id; });
  ASSERT_NE(it, objects.end());
  EXPECT_EQ(it->content_type, "application/octet-stream");

  const auto requests = backend().requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  // The object path is the bucket followed by the bare id, with no query parameters.
  EXPECT_EQ(r.path, "/storage/v1/object/archivos-cifrados/" + id);
  EXPECT_TRUE(r.params.empty());
  EXPECT_EQ(r.header("apikey"), server_->key());
  EXPECT_EQ(r.header("Authorization"), "Bearer " + sesion.access_token);
  EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
  // x-upsert is false, so storage refuses an existing name rather than overwriting it.
  EXPECT_EQ(r.header("x-upsert"), "false");
  // The body is sent with an exact length and without an Expect header, so no 100-continue round
  // trip happens before the data.
  EXPECT_EQ(r.header("Content-Length"), std::to_string(bytes.size()));
  EXPECT_FALSE(r.header("Expect").has_value());
  // The local file's name must not leak into any header value.
  for (const auto& [name, value] : r.headers) {
    EXPECT_THAT(value, Not(HasSubstr("paquete-local"))) << name;
  }

  // The final report equals the file size for both sent and total, and the sent count never
  // decreases.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(),
            std::make_pair(std::uint64_t{bytes.size()}, std::uint64_t{bytes.size()}));
  for (std::size_t i = 1; i < progress.size(); ++i) {
    EXPECT_LE(progress[i - 1].first, progress[i].first);
  }
}

TEST_F(SupabaseServiceTest, MissingLocalFileFailsWithoutARequest) {
  auto s = service(signed_in_user());
  backend().clear_requests();
  // Both a missing file and a directory must fail before any request is made.
  for (const std::string& ruta : {dir_.file("no-such.vqn"), dir_.path().string()}) {
    const ResultadoLlamada r = s->subir_archivo_cifrado(nuevo_uuid_v4(), ruta);
    EXPECT_FALSE(r) << ruta;
    EXPECT_THAT(r.detalle, HasSubstr("No se pudo abrir el archivo")) << ruta;
  }
  EXPECT_TRUE(backend().requests().empty());
}

TEST_F(SupabaseServiceTest, RefusedUploadsAreFalse) {
  auto s = service(signed_in_user());
  const std::string path = package_file(std::string(1000, 'x'));
  const std::string id = nuevo_uuid_v4();
  ASSERT_TRUE(s->subir_archivo_cifrado(id, path));

  // The same name again: never overwritten.
  const ResultadoLlamada repetida =
      s->subir_archivo_cifrado(id, package_file(std::string(10, 'y')));
  EXPECT_FALSE(repetida);
  EXPECT_THAT(repetida.detalle, HasSubstr("409"));
  EXPECT_EQ(repetida.causa, CausaFallo::rechazado);
  // The refused second upload left the original 1000 bytes in place.
  EXPECT_EQ(backend().object_bytes(kBucket, id), std::string(1000, 'x'));

  // The status of the refusal decides the cause: 409 is rechazado, 413 is demasiado_grande and 500
  // is servidor.
  const std::pair<int, CausaFallo> fallos[] = {{409, CausaFallo::rechazado},
                                               {413, CausaFallo::demasiado_grande},
                                               {500, CausaFallo::servidor}};
  for (const auto& [status, causa] : fallos) {
    backend().fail_next_uploads(1, status);
    const ResultadoLlamada r = s->subir_archivo_cifrado(nuevo_uuid_v4(), path);
    EXPECT_FALSE(r) << status;
    EXPECT_THAT(r.detalle, HasSubstr(std::to_string(status)));
    EXPECT_EQ(r.causa, causa) << status;
  }

  // The connection breaks half-way through the body.
  backend().drop_next_upload_after(100'000);
  const std::string dropped = nuevo_uuid_v4();
  const ResultadoLlamada cortada =
      s->subir_archivo_cifrado(dropped, package_file(std::string(400'000, 'd')));
  EXPECT_FALSE(cortada);
  EXPECT_THAT(cortada.detalle, HasSubstr("Fallo de conexión"));
  EXPECT_EQ(cortada.causa, CausaFallo::sin_conexion);
  EXPECT_FALSE(backend().object_bytes(kBucket, dropped).has_value());

  // The project key alone may not write.
  auto anonymous = service();
  const ResultadoLlamada anonima = anonymous->subir_archivo_cifrado(nuevo_uuid_v4(), path);
  EXPECT_FALSE(anonima);
  EXPECT_THAT(anonima.detalle, HasSubstr("403"));

  // Names that are not a bare object name never reach the network.
  backend().clear_requests();
  // The id is checked locally: empty, "..", a slash, a space or a question mark is refused before
  // any request is sent.
  for (const char* bad : {"", "..", "a/b", "../x", "a b", "a?b"}) {
    EXPECT_FALSE(s->subir_archivo_cifrado(bad, path)) << bad;
  }
  EXPECT_TRUE(backend().requests().empty());
}

// ---- metadata insert ------------------------------------------------------------------

TEST_F(SupabaseServiceTest, InsertWritesTheSevenTypedValues) {
  const Sesion sesion = signed_in_user();
  auto s = service(sesion);
  const std::string id = nuevo_uuid_v4();
  const ResultadoLlamada registro = s->registrar_metadatos(record(id).to_dict());
  ASSERT_TRUE(registro) << registro.detalle;

  const auto rows = backend().rows(kTable);
  const auto it =
      std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.at("id") == id; });
  ASSERT_NE(it, rows.end());
  // The stored row must equal the dictionary exactly, so every value keeps both its value and its
  // type.
  EXPECT_EQ(*it, record(id).to_dict());

  const auto r = backend().requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/rest/v1/archivos_seguros");
  EXPECT_EQ(r.header("Authorization"), "Bearer " + sesion.access_token);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  // No Prefer header is sent with the insert.
  EXPECT_FALSE(r.header("Prefer").has_value());
  EXPECT_EQ(nlohmann::ordered_json::parse(r.body), record(id).to_dict());
}

TEST_F(SupabaseServiceTest, RefusedInsertsAreFalse) {
  auto s = service(signed_in_user());
  const std::string id = nuevo_uuid_v4();
  // One insert is refused for row-level security, which maps to the rechazado cause.
  backend().refuse_next_inserts(1);
  const ResultadoLlamada negado = s->registrar_metadatos(record(id).to_dict());
  EXPECT_FALSE(negado);
  EXPECT_THAT(negado.detalle, HasSubstr("row-level security"));
  EXPECT_EQ(negado.causa, CausaFallo::rechazado);

  // The refused insert stored nothing, so the same id now succeeds. Inserting it again gives 409
  // and does not update the row.
  ASSERT_TRUE(s->registrar_metadatos(record(id).to_dict()));
  const ResultadoLlamada duplicado = s->registrar_metadatos(record(id).to_dict());
  EXPECT_FALSE(duplicado);  // duplicate key: no update
  EXPECT_THAT(duplicado.detalle, HasSubstr("409"));

  // Inserting with the project key alone gives 401, unlike the 403 from storage.
  auto anonymous = service();
  const ResultadoLlamada anonimo =
      anonymous->registrar_metadatos(record(nuevo_uuid_v4()).to_dict());
  EXPECT_FALSE(anonimo);
  EXPECT_THAT(anonimo.detalle, HasSubstr("401"));
}

// Each call returns its own cause: a success after a failure reports none of the failure's.
TEST_F(SupabaseServiceTest, ASuccessAfterAFailureCarriesNoCause) {
  auto s = service(signed_in_user());
  const std::string path = package_file(std::string(1000, 'c'));
  struct Caso {
    const char* que;
    std::function<void()> estropear;
    std::function<ResultadoLlamada()> llamar;
  };
  const std::string id = nuevo_uuid_v4();
  // The insert case uses one id for both calls. The failed call stored nothing, so the retry with
  // the same id succeeds.
  const Caso casos[] = {
      {"upload", [] { backend().fail_next_uploads(1, 500); },
       [&] { return s->subir_archivo_cifrado(nuevo_uuid_v4(), path); }},
      {"insert", [] { backend().refuse_next_inserts(1); },
       [&] { return s->registrar_metadatos(record(id).to_dict()); }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    // Each fault covers one request only, so the second call of the same kind goes through.
    c.estropear();
    const ResultadoLlamada fallida = c.llamar();
    ASSERT_FALSE(fallida);
    EXPECT_NE(fallida.causa, CausaFallo::ninguna);
    EXPECT_FALSE(fallida.detalle.empty());

    const ResultadoLlamada buena = c.llamar();
    ASSERT_TRUE(buena) << buena.detalle;
    EXPECT_EQ(buena.causa, CausaFallo::ninguna);
    // A later success must report cause ninguna and an empty detail, not values kept from the
    // failure.
    EXPECT_EQ(buena.detalle, "");
  }
}

// ---- session refresh ------------------------------------------------------------------

TEST_F(SupabaseServiceTest, AnExpiredTokenIsRefreshedOnceBeforeTheCall) {
  Sesion sesion = signed_in_user();
  // Any expiry already in the past triggers a refresh before the first request.
  sesion.expires_at = 1;  // long past: refreshed before anything else
  auto s = service(sesion);
  const ResultadoLlamada registro = s->registrar_metadatos(record(nuevo_uuid_v4()).to_dict());
  ASSERT_TRUE(registro) << registro.detalle;

  const auto requests = backend().requests();
  // Exactly two requests: the refresh, then the insert. No insert is first attempted with the
  // stale token.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/auth/v1/token");
  EXPECT_EQ(requests[0].param("grant_type"), "refresh_token");
  EXPECT_EQ(requests[1].path, "/rest/v1/archivos_seguros");
  ASSERT_TRUE(s->sesion().has_value());
  // The refresh token changes on renewal, and the insert carries the new access token.
  EXPECT_NE(s->sesion()->refresh_token, sesion.refresh_token);  // rotated
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + s->sesion()->access_token);
}

TEST_F(SupabaseServiceTest, ATokenTheServerCallsExpiredIsRefreshedAndTheCallRepeatedOnce) {
  Sesion sesion = signed_in_user();
  // The user's id is needed to mint a token for that user.
  const auto users = backend().users();
  const auto user = std::find_if(users.begin(), users.end(),
                                 [&](const auto& u) { return u.email == sesion.email; });
  ASSERT_NE(user, users.end());
  // The token looks fresh to the client but the server finds it expired.
  sesion.access_token = backend().mint_access_token(user->id, -30);
  auto s = service(sesion);
  const std::string path = package_file(std::string(5000, 'z'));
  const std::string id = nuevo_uuid_v4();
  const ResultadoLlamada subida = s->subir_archivo_cifrado(id, path);
  ASSERT_TRUE(subida) << subida.detalle;
  EXPECT_EQ(backend().object_bytes(kBucket, id), std::string(5000, 'z'));

  const auto requests = backend().requests();
  // Three requests: the refused upload, one refresh, and the same upload repeated.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/storage/v1/object/archivos-cifrados/" + id);
  EXPECT_EQ(requests[1].param("grant_type"), "refresh_token");
  EXPECT_EQ(requests[2].path, "/storage/v1/object/archivos-cifrados/" + id);

  // A session whose refresh token is dead too: one refresh attempt, then the failure.
  Sesion dead = sesion;
  dead.access_token = backend().mint_access_token(user->id, -30);
  // With an expired access token and an unusable refresh token, there is one call, one failed
  // refresh, no repeat, and the sesion_caducada cause.
  dead.refresh_token = "not-a-refresh-token";
  auto s2 = service(dead);
  backend().clear_requests();
  const ResultadoLlamada caducada = s2->registrar_metadatos(record(nuevo_uuid_v4()).to_dict());
  EXPECT_FALSE(caducada);
  EXPECT_EQ(backend().requests().size(), 2u);
  EXPECT_EQ(caducada.causa, CausaFallo::sesion_caducada);
}

// Services that act for one user share where the session lives: a renewal made by one is the
// session of all, so none of them tries the refresh token the renewal has spent.
TEST_F(SupabaseServiceTest, ServicesSharingASessionRenewItOnceAndAllUseTheRenewal) {
  Sesion sesion = signed_in_user();
  sesion.expires_at = 1;  // long past: the first call renews it
  // Both services hold the same TitularSesion, so a renewal stored by one is seen by the other.
  auto titular = std::make_shared<TitularSesion>(sesion);
  const AjustesSupabase ajustes{server_->url(), server_->key(), "", {}};
  SupabaseService primero(ajustes, titular);
  SupabaseService segundo(ajustes, titular);
  backend().clear_requests();

  // Both at once: whichever gets there first renews, the other waits and takes the new token.
  ResultadoLlamada a, b;
  // The thread and the main thread each insert with the expired session at the same time.
  std::thread otro([&] { a = primero.registrar_metadatos(record(nuevo_uuid_v4()).to_dict()); });
  b = segundo.registrar_metadatos(record(nuevo_uuid_v4()).to_dict());
  otro.join();
  EXPECT_TRUE(test::exito(a));
  EXPECT_TRUE(test::exito(b));

  const auto renovada = titular->leer();
  ASSERT_TRUE(renovada.has_value());
  EXPECT_NE(renovada->refresh_token, sesion.refresh_token);
  // The session seen through primero is the one the holder now stores.
  EXPECT_EQ(primero.sesion()->access_token, renovada->access_token);
  std::size_t renovaciones = 0;
  // Every non-token request must carry the renewed access token, so neither service sent a stale
  // one.
  for (const auto& r : backend().requests()) {
    if (r.path == "/auth/v1/token") {
      EXPECT_EQ(r.param("grant_type"), "refresh_token");
      ++renovaciones;
    } else {
      EXPECT_EQ(r.header("Authorization"), "Bearer " + renovada->access_token);
    }
  }
  // Exactly one renewal across both services.
  EXPECT_EQ(renovaciones, 1u);
}

// ---- time-outs ------------------------------------------------------------------------

TEST_F(SupabaseServiceTest, AStalledServerIsAbandoned) {
  // No reply within a second at 1000 bytes/s counts as stalled here (30 s at 1 byte/s in use).
  HttpClientOptions quick;
  // With the transfer below 1000 bytes/s for 1 second counted as a stall, a reply delayed by 4 s
  // must end the call well before 4 s.
  quick.bytes_minimos = 1000;
  quick.tiempo_lento = std::chrono::seconds(1);
  auto s = service(signed_in_user(), quick);
  backend().set_reply_delay_ms(4000);
  const auto start = std::chrono::steady_clock::now();
  const ResultadoLlamada r = s->subir_archivo_cifrado(nuevo_uuid_v4(), package_file("abc"));
  EXPECT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_THAT(r.detalle, HasSubstr("Fallo de conexión"));
  // The delay goes back to zero so later tests on the shared backend get prompt replies.
  backend().set_reply_delay_ms(0);
}

// ---- TLS ------------------------------------------------------------------------------

TEST(SupabaseServiceTls, UntrustedCertificateIsRefusedAndATrustedOneWorks) {
  // This test starts its own TLS backend, separate from the suite's shared one.
  test::LocalBackendFixture::Config config;
  config.tls = true;
  test::LocalBackendFixture tls(config);
  ASSERT_THAT(tls.url(), StartsWith("https://127.0.0.1:"));
  const std::string email = "tls" + nuevo_uuid_v4().substr(0, 8) + "@example.com";
  (void)tls.create_confirmed_user(email, "clave-segura-1");
  // The log is cleared after the user is created, so only the sign-in requests are counted.
  tls->clear_requests();

  // No CA file is given, so the server's certificate is not trusted. The secure-connection message
  // is returned, and the backend never sees a request.
  SupabaseService untrusted(AjustesSupabase{tls.url(), tls.key(), "", {}});
  const ResultadoOperacion sin_confianza = untrusted.iniciar_sesion(email, "clave-segura-1");
  EXPECT_EQ(sin_confianza.par(), ParResultado(false, kConexionSeguraFallida));
  EXPECT_THAT(sin_confianza.detalle, HasSubstr("certificate"));
  EXPECT_TRUE(tls->requests().empty());  // nothing got through

  // Trusting the server's certificate is an explicit setting.
  test::TempDir dir;
  // Trust comes from SUPABASE_CA_FILE read by the default constructor, inside a temporary working
  // directory without a .env file.
  test::ScopedChdir cd(dir.path());
  test::EnvGuard env;
  env.set("SUPABASE_URL", tls.url()).set("SUPABASE_KEY", tls.key());
  env.set("SUPABASE_CA_FILE", tls.ca_file().string());
  SupabaseService trusted;
  EXPECT_EQ(trusted.iniciar_sesion(email, "clave-segura-1").par(),
            ParResultado(true, "Login correcto"));
  // Exactly one request, the sign-in, reached the backend.
  EXPECT_EQ(tls->requests().size(), 1u);
}

}  // namespace
}  // namespace velquin
