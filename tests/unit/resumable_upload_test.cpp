// Large packages go up through the resumable endpoint of the local backend, over real HTTP on
// loopback: chunking, resuming after faults, token renewal, cancel, and the whole send with it.

#include "services/resumable_upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/base64.h"
#include "base/secure_random.h"
#include "controllers/app_controller.h"
#include "env_guard.h"
#include "local_backend_fixture.h"
#include "package_opener.h"
#include "random_bytes.h"
#include "resultado_llamada_test.h"
#include "service_names.h"
#include "services/supabase_service.h"
#include "test_util.h"
#include "wait_until.h"

namespace velquin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

using test::kBucket;
using test::kTable;
const std::string kTus = "/storage/v1/upload/resumable";
constexpr std::uint64_t kMiB = 1024 * 1024;

// ---- the pieces without a server ------------------------------------------------------

TEST(ResumablePieces, RepliesAreRetriedOnlyWhenRetryingCanHelp) {
  auto reply = [](long status, std::string body = {}) {
    HttpResponse r;
    r.estado = status;
    r.cuerpo = std::move(body);
    return r;
  };
  HttpResponse dropped;
  dropped.fallo = {ErrorHttp::conexion_cortada, "Connection reset by peer"};
  HttpResponse unreadable;
  unreadable.fallo = {ErrorHttp::archivo_local, "No se pudo leer el archivo a enviar"};

  struct Case {
    const char* what;
    HttpResponse r;
    long expected;
    bool creation;
    Reaccion reaction;
  };
  const Case cases[] = {
      {"chunk stored", reply(204), 204, false, Reaccion::hecho},
      {"upload created", reply(201), 201, true, Reaccion::hecho},
      {"dropped connection", dropped, 204, false, Reaccion::reintentar},
      {"dropped creation", dropped, 201, true, Reaccion::reintentar},
      {"package unreadable", unreadable, 204, false, Reaccion::fallar},
      {"500", reply(500, "Internal Server Error"), 204, false, Reaccion::reintentar},
      {"503 on creation", reply(503), 201, true, Reaccion::reintentar},
      {"gateway time-out", reply(504), 200, false, Reaccion::reintentar},
      {"429", reply(429), 204, false, Reaccion::reintentar},
      {"lock", reply(409, "Upload-Offset conflict"), 204, false, Reaccion::reintentar},
      {"duplicate at creation", reply(409, "The resource already exists"), 201, true,
       Reaccion::fallar},
      {"duplicate at the end", reply(409, "The resource already exists"), 204, false,
       Reaccion::fallar},
      {"too large", reply(413, "Maximum size exceeded"), 201, true, Reaccion::fallar},
      {"policy", reply(403, "new row violates row-level security policy"), 201, true,
       Reaccion::fallar},
      {"upload gone", reply(404), 200, false, Reaccion::fallar},
      {"expired", reply(410), 204, false, Reaccion::fallar},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reaccion_tus(c.r, c.expected, c.creation), c.reaction) << c.what;
  }
}

TEST(ResumablePieces, ChunksAreSixMebibytesAndLineUpAgainAfterAResume) {
  constexpr std::uint64_t c = kTamanoTrozoTus;
  EXPECT_EQ(c, 6291456u);
  const std::uint64_t len = 5 * c + 17;
  EXPECT_EQ(fin_trozo(0, len), c);
  EXPECT_EQ(fin_trozo(c, len), 2 * c);
  EXPECT_EQ(fin_trozo(c + 123, len), 2 * c);  // the rest of a chunk cut short
  EXPECT_EQ(fin_trozo(5 * c, len), len);      // the last one is shorter
  EXPECT_EQ(fin_trozo(0, 100), 100u);
}

TEST(ResumablePieces, MetadataAndRetryDelaysParse) {
  EXPECT_EQ(
      metadatos_tus({{"bucketName", "archivos-cifrados"}, {"objectName", "abc"}}),
      "bucketName " + base64_encode("archivos-cifrados") + ",objectName " + base64_encode("abc"));
  EXPECT_EQ(leer_esperas("0, 1000,3000"),
            (std::vector<std::chrono::milliseconds>{0ms, 1000ms, 3000ms}));
  for (const char* bad : {"", "a", "1,,2", "-1", "1.5", "700000"}) {
    EXPECT_FALSE(leer_esperas(bad).has_value()) << bad;
  }
  EXPECT_EQ(esperas_reintento_por_defecto(),
            (std::vector<std::chrono::milliseconds>{0ms, 1s, 3s, 5s, 10s}));
}

// ---- against the local backend --------------------------------------------------------

class ResumableUploadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::LocalBackendFixture();
    big_ = new std::string(test::random_bytes(64 * kMiB + 12345));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete big_;
    big_ = nullptr;
  }
  void SetUp() override {
    backend().reset_faults();
    backend().clear_requests();
  }

  static backend::LocalBackend& backend() { return server_->server(); }

  // Retries without waiting: the schedule's length is what the tests exercise. A connection
  // that stops moving for 2 s counts as dropped (the local backend's cut connection can leave
  // the client waiting for a reply; 30 s in use).
  static std::unique_ptr<SupabaseService> service(const Sesion& sesion, int retries = 5) {
    HttpClientOptions http;
    http.tiempo_lento = std::chrono::seconds(2);
    AjustesSupabase ajustes{server_->url(), server_->key(), "", http};
    ajustes.esperas_reintento.assign(static_cast<std::size_t>(retries), 0ms);
    return std::make_unique<SupabaseService>(ajustes, sesion);
  }

  static Sesion user() {
    return server_->create_confirmed_user("r" + nuevo_uuid_v4().substr(0, 8) + "@example.com",
                                          "clave-segura-1");
  }

  std::string file(const std::string& bytes) {
    const std::string path = dir_.file("paquete-grande.bin.vqn");
    test::write_file(path, bytes);
    return path;
  }

  static std::vector<backend::RecordedRequest> seen(const std::string& method,
                                                    const std::string& prefix = kTus) {
    std::vector<backend::RecordedRequest> out;
    for (const auto& r : backend().requests()) {
      if (r.method == method && r.path.rfind(prefix, 0) == 0) out.push_back(r);
    }
    return out;
  }

  static std::uint64_t body_bytes(const std::vector<backend::RecordedRequest>& requests) {
    std::uint64_t n = 0;
    for (const auto& r : requests) n += std::stoull(r.header("Content-Length").value_or("0"));
    return n;
  }

  static test::LocalBackendFixture* server_;
  static std::string* big_;
  test::TempDir dir_;
};

test::LocalBackendFixture* ResumableUploadTest::server_ = nullptr;
std::string* ResumableUploadTest::big_ = nullptr;

TEST_F(ResumableUploadTest, APackageOverSixMebibytesGoesUpInChunksUnderTheBareId) {
  const Sesion sesion = user();
  auto s = service(sesion);
  const std::string bytes = big_->substr(0, 2 * kTamanoTrozoTus + 1);
  const std::string id = nuevo_uuid_v4();
  std::vector<std::uint64_t> progress;
  ASSERT_TRUE(test::exito(s->subir_archivo_cifrado(
      id, file(bytes), [&](const AvanceSubida& a) { progress.push_back(a.enviados); })));
  EXPECT_EQ(backend().object_bytes(kBucket, id), bytes);

  const auto creates = seen("POST");
  ASSERT_EQ(creates.size(), 1u);
  const auto& c = creates[0];
  EXPECT_EQ(c.header("Tus-Resumable"), "1.0.0");
  EXPECT_EQ(c.header("Upload-Length"), std::to_string(bytes.size()));
  EXPECT_EQ(c.header("Authorization"), "Bearer " + sesion.access_token);
  EXPECT_EQ(c.header("apikey"), server_->key());
  EXPECT_EQ(c.header("x-upsert"), "false");
  // Only the bucket, the bare ID and the content type travel: no file name in any form.
  EXPECT_EQ(c.header("Upload-Metadata"),
            metadatos_tus({{"bucketName", kBucket},
                           {"objectName", id},
                           {"contentType", "application/octet-stream"}}));
  for (const auto& r : backend().requests()) {
    for (const auto& [name, value] : r.headers) {
      EXPECT_THAT(value, Not(HasSubstr("paquete-grande"))) << name;
    }
  }

  const auto patches = seen("PATCH");
  ASSERT_EQ(patches.size(), 3u);
  const std::uint64_t sizes[] = {kTamanoTrozoTus, kTamanoTrozoTus, 1};
  for (std::size_t i = 0; i < patches.size(); ++i) {
    EXPECT_EQ(patches[i].header("Content-Length"), std::to_string(sizes[i]));
    EXPECT_EQ(patches[i].header("Upload-Offset"), std::to_string(i * kTamanoTrozoTus));
    EXPECT_EQ(patches[i].header("Content-Type"), "application/offset+octet-stream");
    EXPECT_EQ(patches[i].status, 204);
  }
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), bytes.size());

  // Exactly 6 MiB still goes in one request.
  backend().clear_requests();
  const std::string edge = big_->substr(0, kTamanoTrozoTus);
  const std::string id2 = nuevo_uuid_v4();
  ASSERT_TRUE(test::exito(s->subir_archivo_cifrado(id2, file(edge))));
  EXPECT_EQ(seen("POST", "/storage/v1/object/").size(), 1u);
  EXPECT_TRUE(seen("POST").empty());
  EXPECT_EQ(backend().object_bytes(kBucket, id2), edge);
}

TEST_F(ResumableUploadTest, ADroppedChunkAndA500AreSurvivedFromTheServersOffset) {
  auto s = service(user());
  const std::string id = nuevo_uuid_v4();
  backend().fail_next_uploads(1, 500);  // the creation answers 500 once
  std::vector<std::uint64_t> progress;
  std::vector<AvanceSubida> retries;  // the retry reports, and the report that followed each
  bool armed = false;
  ASSERT_TRUE(test::exito(s->subir_archivo_cifrado(id, file(*big_), [&](const AvanceSubida& a) {
    const std::uint64_t sent = a.enviados;
    progress.push_back(sent);
    if (a.reconectando() || (!retries.empty() && retries.back().reconectando())) {
      retries.push_back(a);
    }
    // Well into the upload, the next chunk loses its connection 1 MiB and a bit in.
    if (!armed && sent >= 20 * kMiB) {
      armed = true;
      backend().drop_next_upload_after(kMiB + 4321);
    }
  })));
  EXPECT_EQ(backend().object_bytes(kBucket, id), *big_);

  const auto creates = seen("POST");
  ASSERT_EQ(creates.size(), 2u);  // one refused, one upload created
  EXPECT_EQ(creates[0].status, 500);
  EXPECT_EQ(creates[1].status, 201);
  EXPECT_EQ(seen("HEAD").size(), 1u);
  // The cut chunk is sent again only from where the server stopped.
  const auto patches = seen("PATCH");
  EXPECT_LE(body_bytes(patches), big_->size() + kTamanoTrozoTus);
  EXPECT_GE(body_bytes(patches), big_->size());
  for (const auto& p : patches) {
    EXPECT_LE(std::stoull(p.header("Content-Length").value_or("0")), kTamanoTrozoTus);
  }
  // The bar goes on from the offset; it never jumps back.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), big_->size());
  // Each of the two failures is reported as the first of five retries, and the next report
  // says the upload is moving again (the creation's before any byte, the chunk's past 20 MiB).
  ASSERT_EQ(retries.size(), 4u);
  for (std::size_t i = 0; i < retries.size(); i += 2) {
    EXPECT_EQ(retries[i].reintento, 1);
    EXPECT_EQ(retries[i].reintentos, 5);
    EXPECT_EQ(retries[i].total, big_->size());
    EXPECT_FALSE(retries[i + 1].reconectando());
  }
  EXPECT_EQ(retries[0].enviados, 0u);
  EXPECT_GE(retries[2].enviados, 20 * kMiB);
}

TEST_F(ResumableUploadTest, ALostReplyToTheLastChunkEndsTheUploadAsDone) {
  const std::string bytes = big_->substr(0, 2 * kTamanoTrozoTus + 100);
  auto s = service(user());
  const std::string id = nuevo_uuid_v4();
  backend().drop_next_completion_reply();  // the object is stored, the client hears nothing
  std::uint64_t last = 0;
  ASSERT_TRUE(test::exito(s->subir_archivo_cifrado(
      id, file(bytes), [&](const AvanceSubida& a) { last = a.enviados; })));
  EXPECT_EQ(backend().object_bytes(kBucket, id), bytes);
  EXPECT_EQ(last, bytes.size());
  EXPECT_EQ(seen("POST").size(), 1u);
  const auto heads = seen("HEAD");
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].status, 200);
  // Nothing is sent again: an empty PATCH at the end hears what the lost reply said. The
  // requests are recorded as their handling ends, and the one whose reply was dropped may end
  // after the client has gone on, so they are matched by what they carried, not by place.
  const auto patches = seen("PATCH");
  ASSERT_EQ(patches.size(), 4u);
  const auto vacio = std::find_if(patches.begin(), patches.end(),
                                  [](const auto& p) { return p.header("Content-Length") == "0"; });
  ASSERT_NE(vacio, patches.end());
  EXPECT_EQ(vacio->status, 204);
  EXPECT_EQ(std::count_if(patches.begin(), patches.end(),
                          [](const auto& p) { return p.header("Content-Length") == "0"; }),
            1);

  // The finished upload answers only its owner.
  auto other = service(user());
  HttpClient client;
  HttpRequest head;
  head.metodo = "HEAD";
  head.url = server_->url() + heads[0].path;
  head.cabeceras = {{"apikey", server_->key()},
                    {"Authorization", "Bearer " + other->sesion()->access_token},
                    {"Tus-Resumable", "1.0.0"}};
  EXPECT_EQ(client.ejecutar(head).estado, 404);
}

TEST_F(ResumableUploadTest, SpentRetriesFailWithTheCauseAndCreateNothing) {
  auto s = service(user(), /*retries=*/3);
  backend().fail_next_uploads(10, 500);
  const std::string id = nuevo_uuid_v4();
  const ResultadoLlamada agotada = s->subir_archivo_cifrado(id, file(*big_));
  EXPECT_FALSE(agotada);
  EXPECT_THAT(agotada.detalle, HasSubstr("No se pudo subir el paquete"));
  EXPECT_THAT(agotada.detalle, HasSubstr("500"));
  EXPECT_EQ(seen("POST").size(), 4u);  // the first try and three retries
  EXPECT_FALSE(backend().object_bytes(kBucket, id).has_value());

  // A refusal that retrying cannot mend is not retried.
  backend().reset_faults();
  backend().clear_requests();
  backend().fail_next_uploads(1, 413);
  const ResultadoLlamada grande = s->subir_archivo_cifrado(nuevo_uuid_v4(), file(*big_));
  EXPECT_FALSE(grande);
  EXPECT_THAT(grande.detalle, HasSubstr("413"));
  EXPECT_EQ(seen("POST").size(), 1u);
}

TEST_F(ResumableUploadTest, ATokenRefusedMidwayIsRenewedOnceAndTheUploadGoesOn) {
  const Sesion original = user();
  const auto users = backend().users();
  const auto it = std::find_if(users.begin(), users.end(),
                               [&](const auto& u) { return u.email == original.email; });
  ASSERT_NE(it, users.end());
  // The package is on disk first, so the token's short life is not spent writing it.
  const std::string path = file(*big_);
  // Whether the server now refuses `token`, as it refuses every request that carries it.
  auto refused = [&](const std::string& token) {
    auto r = server_->client()->Get(
        "/auth/v1/user", {{"apikey", server_->key()}, {"Authorization", "Bearer " + token}});
    return r && r->status == 403;
  };
  // The server takes the token for about a second, the client thinks it good for an hour. Once
  // the upload is created and well under way, it waits until the server refuses the token, so
  // the next chunk meets the refusal. A token that ran out before the creation (a loaded
  // machine) proves nothing: the same again with one that lives twice as long.
  for (int vida = 1;; vida *= 2) {
    ASSERT_LE(vida, 32) << "the token never outlived the creation of the upload";
    SCOPED_TRACE(vida);
    backend().clear_requests();
    Sesion sesion = original;
    sesion.access_token = backend().mint_access_token(it->id, vida);
    auto s = service(sesion);
    const std::string id = nuevo_uuid_v4();
    bool waited = false;
    ASSERT_TRUE(test::exito(s->subir_archivo_cifrado(id, path, [&](const AvanceSubida& a) {
      const std::uint64_t sent = a.enviados;
      if (waited || sent < 12 * kMiB) return;
      waited = true;
      EXPECT_TRUE(test::wait_until([&] { return refused(sesion.access_token); }, 60s));
    })));
    const auto creates = seen("POST");
    ASSERT_FALSE(creates.empty());
    if (creates[0].status != 201) continue;

    EXPECT_EQ(backend().object_bytes(kBucket, id), *big_);
    EXPECT_EQ(seen("POST", "/auth/v1/token").size(), 1u);
    EXPECT_EQ(creates.size(), 1u);  // the same upload went on
    EXPECT_LE(body_bytes(seen("PATCH")), big_->size() + kTamanoTrozoTus);
    ASSERT_TRUE(s->sesion().has_value());
    EXPECT_NE(s->sesion()->access_token, sesion.access_token);
    break;
  }
}

TEST_F(ResumableUploadTest, ATokenThatWouldExpireDuringTheUploadIsRenewedFirst) {
  struct Case {
    std::uint64_t bytes;
    std::int64_t seconds_left;
    bool renewed;
  };
  // A minute of margin, plus a second per MiB of the request's body.
  const Case cases[] = {{5 * kMiB, 63, true},
                        {5 * kMiB, 300, false},
                        {2 * kTamanoTrozoTus, 64, true},
                        {2 * kTamanoTrozoTus, 300, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    SCOPED_TRACE(c.seconds_left);
    Sesion sesion = user();
    sesion.expires_at = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() +
                        c.seconds_left;
    auto s = service(sesion);
    backend().clear_requests();
    ASSERT_TRUE(
        test::exito(s->subir_archivo_cifrado(nuevo_uuid_v4(), file(big_->substr(0, c.bytes)))));
    const auto requests = backend().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path == "/auth/v1/token", c.renewed);
    EXPECT_EQ(seen("POST", "/auth/v1/token").size(), c.renewed ? 1u : 0u);
  }
}

TEST_F(ResumableUploadTest, ACancelStopsTheUploadAndAbandonsItOnTheServer) {
  auto s = service(user());
  const std::string id = nuevo_uuid_v4();
  Cancelacion cancel;
  std::uint64_t at_cancel = 0;
  std::uint64_t last = 0;
  const ResultadoLlamada cancelada = s->subir_archivo_cifrado(
      id, file(*big_),
      [&](const AvanceSubida& a) {
        const std::uint64_t sent = a.enviados;
        last = sent;
        if (at_cancel == 0 && sent >= 20 * kMiB) {
          at_cancel = sent;
          cancel.cancelar();
        }
      },
      &cancel);
  EXPECT_FALSE(cancelada);
  EXPECT_THAT(cancelada.detalle, HasSubstr("cancelada"));
  EXPECT_GT(at_cancel, 0u);
  EXPECT_LT(last, at_cancel + kTamanoTrozoTus);  // nothing went on after the chunk in flight
  EXPECT_FALSE(backend().object_bytes(kBucket, id).has_value());
  // The server may hold the cut chunk's lock for a moment (409); the last answer removes it.
  const auto deletes = seen("DELETE");
  ASSERT_FALSE(deletes.empty());
  EXPECT_EQ(deletes.back().status, 204);
  EXPECT_EQ(deletes.back().path, seen("PATCH").front().path);
}

// ---- the whole send -------------------------------------------------------------------

class ResumableSendTest : public ResumableUploadTest {
 protected:
  void SetUp() override {
    ResumableUploadTest::SetUp();
    env_.set("SUPABASE_URL", server_->url()).set("SUPABASE_KEY", server_->key());
    env_.set("VELQUIN_UPLOAD_RETRY_DELAYS_MS", "0,0,0");
    env_.unset("SUPABASE_CA_FILE");
    sesion_ = user();
    fs::create_directories(dir_.path() / "origen");
    source_ = (dir_.path() / "origen" / "video.mkv").string();
    test::write_file(source_, *big_);
    objects_before_ = backend().objects(kBucket).size();
    rows_before_ = backend().rows(kTable).size();
    backend().clear_requests();
  }

  std::string package() const { return source_ + ".vqn"; }

  test::ScopedChdir cd_{dir_.path()};
  test::EnvGuard env_;
  Sesion sesion_;
  std::string source_;
  std::size_t objects_before_ = 0;
  std::size_t rows_before_ = 0;
};

TEST_F(ResumableSendTest, A64MiBSendSurvivesFaultsAndTheStoredObjectOpensWithTheKey) {
  AppController controller(sesion_);
  backend().fail_next_uploads(1, 500);
  bool armed = false;
  const ResultadoEnvio r = controller.enviar_archivo(source_, 24, [&](const AvanceSubida& a) {
    const std::uint64_t sent = a.enviados;
    if (!armed && sent >= 30 * kMiB) {
      armed = true;
      backend().drop_next_upload_after(3 * kMiB);
    }
  });
  ASSERT_TRUE(r.ok()) << r.detalle;
  const auto stored = backend().object_bytes(kBucket, r.datos->id_paquete);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(test::open_package(*stored, test::ascii_aes_key(r.datos->llave_acceso)), *big_);
  EXPECT_EQ(seen("POST").size(), 2u);
  EXPECT_EQ(seen("HEAD").size(), 1u);
  EXPECT_LE(body_bytes(seen("PATCH")), stored->size() + kTamanoTrozoTus);
  EXPECT_FALSE(fs::exists(package()));
  EXPECT_EQ(controller.obtener_boveda().size(), 1u);
}

TEST_F(ResumableSendTest, SpentRetriesFailAsAnyUploadFailureAndKeepThePackage) {
  AppController controller(sesion_);
  backend().fail_next_uploads(10, 500);
  const ResultadoEnvio r = controller.enviar_archivo(source_, 24);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.fallo, FalloEnvio::subida);
  EXPECT_THAT(r.detalle, HasSubstr("No se pudo subir el paquete"));
  EXPECT_TRUE(fs::exists(package()));
  EXPECT_EQ(backend().objects(kBucket).size(), objects_before_);
  EXPECT_EQ(backend().rows(kTable).size(), rows_before_);
  EXPECT_TRUE(controller.obtener_boveda().empty());
}

TEST_F(ResumableSendTest, ACancelMidUploadLeavesNoObjectRowHistoryOrPackage) {
  AppController controller(sesion_);
  Cancelacion cancel;
  const ResultadoEnvio r = controller.enviar_archivo(
      source_, 24,
      [&](const AvanceSubida& a) {
        const std::uint64_t sent = a.enviados;
        if (sent >= 25 * kMiB) cancel.cancelar();
      },
      &cancel);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.fallo, FalloEnvio::cancelado);
  EXPECT_EQ(backend().objects(kBucket).size(), objects_before_);
  EXPECT_EQ(backend().rows(kTable).size(), rows_before_);
  EXPECT_TRUE(controller.obtener_boveda().empty());
  EXPECT_FALSE(fs::exists(package()));
  ASSERT_FALSE(seen("DELETE").empty());
  EXPECT_EQ(seen("DELETE").back().status, 204);

  // Cancelled before it started: nothing is sealed and nothing goes out.
  backend().clear_requests();
  const ResultadoEnvio early = controller.enviar_archivo(source_, 24, {}, &cancel);
  EXPECT_EQ(early.fallo, FalloEnvio::cancelado);
  EXPECT_TRUE(backend().requests().empty());
  EXPECT_FALSE(fs::exists(package()));
}

}  // namespace
}  // namespace velquin
