// The whole send through the controller, against the local backend over real HTTP.

#include "controllers/app_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "base/base64.h"
#include "base/secure_random.h"
#include "env_guard.h"
#include "local_backend_fixture.h"
#include "package_opener.h"
#include "random_bytes.h"
#include "service_names.h"
#include "services/http_client.h"
#include "test_util.h"

namespace velquin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using CaptureStdoutGuard = test::CaptureStdout;

using test::kBucket;
using test::kTable;
using test::random_bytes;

// Microseconds since the epoch of "YYYY-MM-DDTHH:MM:SS[.f{1,6}]+00:00"; nothing otherwise.
std::optional<std::int64_t> parse_iso(const std::string& text) {
  static const std::regex form(
      R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.(\d{1,6}))?\+00:00)");
  std::smatch m;
  if (!std::regex_match(text, m, form)) return std::nullopt;
  std::tm tm{};
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  // The table may drop trailing zeros of the fraction, as a timestamp column prints it.
  const std::int64_t micros = m[8].matched ? std::stoll((m[8].str() + "00000").substr(0, 6)) : 0;
  return static_cast<std::int64_t>(timegm(&tm)) * 1'000'000 + micros;
}

class AppControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new test::LocalBackendFixture(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    backend().reset_faults();
    backend().clear_requests();
    env_.set("SUPABASE_URL", server_->url()).set("SUPABASE_KEY", server_->key());
    env_.unset("SUPABASE_CA_FILE");
    sesion_ = server_->create_confirmed_user("c" + nuevo_uuid_v4().substr(0, 8) + "@example.com",
                                             "clave-segura-1");
    backend().clear_requests();
  }

  static backend::LocalBackend& backend() { return server_->server(); }

  // A file to send, in a folder of its own beside the working directory.
  std::string source_file(const std::string& name, const std::string& bytes) {
    fs::create_directories(dir_.path() / "origen");
    const std::string path = (dir_.path() / "origen" / name).string();
    test::write_file(path, bytes);
    return path;
  }

  // The row the backend holds for this id, if any.
  static std::optional<nlohmann::ordered_json> row(const std::string& id) {
    for (const auto& r : backend().rows(kTable)) {
      if (r.at("id") == id) return r;
    }
    return std::nullopt;
  }

  // Fails the test if any request the backend saw carries one of the texts anywhere.
  static void expect_no_request_carries(const std::vector<std::string>& secrets) {
    for (const auto& r : backend().requests()) {
      std::string all = r.method + " " + r.path + "\n" + r.body;
      for (const auto& [k, v] : r.params) all += "\n" + k + "=" + v;
      for (const auto& [k, v] : r.headers) all += "\n" + k + ": " + v;
      for (const auto& secret : secrets) {
        EXPECT_THAT(all, Not(HasSubstr(secret))) << r.method << " " << r.path;
      }
    }
  }

  static test::LocalBackendFixture* server_;
  test::TempDir dir_;
  test::ScopedChdir cd_{dir_.path()};  // boveda_local.db and .env live here
  test::EnvGuard env_;
  Sesion sesion_;
};

test::LocalBackendFixture* AppControllerTest::server_ = nullptr;

TEST_F(AppControllerTest, AWholeSendCanBeDownloadedAndOpenedWithTheReturnedKey) {
  const std::string original = random_bytes(100'000);
  const std::string path = source_file("informe secreto.pdf", original);
  AppController controller(sesion_);

  std::uint64_t last_sent = 0;
  const ResultadoEnvio r = controller.enviar_archivo(path, 24, [&](const AvanceSubida& a) {
    const std::uint64_t sent = a.enviados;
    last_sent = sent;
  });
  ASSERT_TRUE(r.ok()) << r.detalle;
  EXPECT_EQ(r.fallo, FalloEnvio::ninguno);
  EXPECT_THAT(r.avisos, IsEmpty());
  const DatosEnvio& d = *r.datos;

  EXPECT_TRUE(std::regex_match(
      d.id_paquete,
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(std::regex_match(d.llave_acceso, std::regex("[A-Za-z0-9]{16}")));
  EXPECT_EQ(last_sent, original.size() + 28);

  // Download the object again over HTTP, as the receiving side would, and open it.
  HttpClient http;
  HttpRequest get;
  get.url = server_->url() + "/storage/v1/object/authenticated/" + kBucket + "/" + d.id_paquete;
  get.cabeceras = {{"apikey", server_->key()}, {"Authorization", "Bearer " + sesion_.access_token}};
  const HttpResponse got = http.ejecutar(get);
  ASSERT_TRUE(got.transporte_ok()) << got.fallo.mensaje;
  ASSERT_EQ(got.estado, 200);
  EXPECT_EQ(got.cuerpo.size(), original.size() + 28);
  EXPECT_EQ(test::open_package(got.cuerpo, test::ascii_aes_key(d.llave_acceso)), original);
  EXPECT_EQ(d.muestra_auditoria, base64_encode(got.cuerpo.substr(0, 512)));
  EXPECT_EQ(d.muestra_auditoria.size(), 684u);

  // The row, the history entry, and no package left behind.
  const auto meta = row(d.id_paquete);
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->at("tamano_bytes"), original.size() + 28);
  EXPECT_EQ(meta->at("descargas_actuales"), 0);
  EXPECT_EQ(meta->at("limite_descargas"), 1);
  EXPECT_EQ(meta->at("estado"), "activo");

  const auto historial = controller.obtener_boveda();
  ASSERT_EQ(historial.size(), 1u);
  EXPECT_EQ(historial[0].id, d.id_paquete);
  EXPECT_EQ(historial[0].nombre_archivo, "informe secreto.pdf");
  // fecha is the minute of creado_en
  EXPECT_EQ(historial[0].fecha,
            meta->at("creado_en").get<std::string>().substr(0, 16).replace(10, 1, " "));
  EXPECT_FALSE(fs::exists(path + ".vqn"));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(controller.vaciar_boveda());
  EXPECT_THAT(controller.obtener_boveda(), IsEmpty());

  // Neither the file's name nor the key went anywhere.
  expect_no_request_carries({"informe", "secreto", ".vqn", "origen", d.llave_acceso});
}

TEST_F(AppControllerTest, ExpiryLiesExactlyTheLifetimeAfterCreation) {
  AppController controller(sesion_);
  for (const int hours : {1, 24, 168}) {
    const ResultadoEnvio r = controller.enviar_archivo(source_file("f.txt", "hola"), hours);
    ASSERT_TRUE(r.ok()) << r.detalle;
    const auto meta = row(r.datos->id_paquete);
    ASSERT_TRUE(meta.has_value());
    const auto created = parse_iso(meta->at("creado_en"));
    const auto expires = parse_iso(meta->at("expira_en"));
    ASSERT_TRUE(created && expires) << meta->dump();
    EXPECT_EQ(*expires - *created, std::int64_t{hours} * 3600 * 1'000'000) << hours;
    EXPECT_EQ(meta->at("tamano_bytes"), 4 + 28);
    // A package shorter than 512 bytes is sampled whole.
    EXPECT_EQ(r.datos->muestra_auditoria.size(), 4 * ((4 + 28 + 2) / 3));
  }
}

TEST_F(AppControllerTest, ASealingFailureMakesNoNetworkCall) {
  AppController controller(sesion_);
  const ResultadoEnvio r = controller.enviar_archivo(dir_.file("no-existe.txt"), 24);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.fallo, FalloEnvio::sellado);
  EXPECT_FALSE(r.detalle.empty());
  EXPECT_TRUE(backend().requests().empty());
  EXPECT_THAT(controller.obtener_boveda(), IsEmpty());
}

TEST_F(AppControllerTest, AFailedUploadKeepsThePackageAndRecordsNothing) {
  AppController controller(sesion_);
  const std::string path = source_file("datos.bin", random_bytes(2000));
  const auto rows_before = backend().rows(kTable).size();
  backend().fail_next_uploads(1, 500);

  const ResultadoEnvio r = controller.enviar_archivo(path, 24);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.fallo, FalloEnvio::subida);
  EXPECT_THAT(r.detalle, HasSubstr("500"));
  EXPECT_TRUE(fs::exists(path + ".vqn"));
  EXPECT_EQ(fs::file_size(path + ".vqn"), 2000u + 28);
  EXPECT_EQ(backend().rows(kTable).size(), rows_before);
  EXPECT_THAT(controller.obtener_boveda(), IsEmpty());
  // The result names the package left behind, which it then removes, once.
  ASSERT_TRUE(r.paquete_dejado.has_value());
  EXPECT_EQ(r.paquete_dejado->ruta, path + ".vqn");
  EXPECT_EQ(r.paquete_dejado->tamano_bytes, 2000u + 28);
  EXPECT_EQ(controller.borrar_paquete_dejado(*r.paquete_dejado).estado, BorradoPaquete::borrado);
  EXPECT_FALSE(fs::exists(path + ".vqn"));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(controller.borrar_paquete_dejado(*r.paquete_dejado).estado,
            BorradoPaquete::ya_no_estaba);
}

// Only the very file the send left is removed: whatever stands under its name since (a new
// file, a link to another file, a folder) is kept, and so is what a link points to.
TEST_F(AppControllerTest, ALeftPackageIsRemovedOnlyWhileItIsThatVeryFile) {
  AppController controller(sesion_);
  const std::string path = source_file("datos.bin", random_bytes(1000));
  const std::string otro = source_file("otro.bin", "no tocar");
  const std::string paquete = path + ".vqn";
  const struct {
    const char* caso;
    std::function<void()> sustituir;
  } casos[] = {
      {"another file",
       [&] {
         fs::remove(paquete);
         test::write_file(paquete, "nuevo");
       }},
      {"a link to another file",
       [&] {
         fs::remove(paquete);
         fs::create_symlink(otro, paquete);
       }},
      {"a folder",
       [&] {
         fs::remove(paquete);
         fs::create_directory(paquete);
       }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    backend().fail_next_uploads(1, 500);
    const ResultadoEnvio r = controller.enviar_archivo(path, 24);
    ASSERT_TRUE(r.paquete_dejado.has_value());
    c.sustituir();
    EXPECT_EQ(controller.borrar_paquete_dejado(*r.paquete_dejado).estado, BorradoPaquete::es_otro);
    EXPECT_TRUE(fs::exists(fs::symlink_status(paquete)));
    EXPECT_EQ(test::read_file(otro), "no tocar");
    fs::remove(paquete);
  }
}

TEST_F(AppControllerTest, AFailedInsertFailsTheSendAndRemovesTheObject) {
  AppController controller(sesion_);
  const std::string path = source_file("datos.bin", random_bytes(2000));
  backend().refuse_next_inserts(1);

  const ResultadoEnvio r = controller.enviar_archivo(path, 24);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.fallo, FalloEnvio::registro);
  EXPECT_THAT(r.detalle, HasSubstr("row-level security"));
  EXPECT_TRUE(fs::exists(path + ".vqn"));
  ASSERT_TRUE(r.paquete_dejado.has_value());
  EXPECT_EQ(r.paquete_dejado->ruta, path + ".vqn");
  EXPECT_THAT(controller.obtener_boveda(), IsEmpty());

  // The orphaned object was removed again (the local backend lets an owner delete).
  const auto requests = backend().requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method, "DELETE");
  const std::string id = requests.back().path.substr(requests.back().path.rfind('/') + 1);
  EXPECT_FALSE(backend().object_bytes(kBucket, id).has_value());
  EXPECT_FALSE(row(id).has_value());
}

TEST_F(AppControllerTest, WithoutASessionTheSendFailsAtTheUpload) {
  AppController controller;  // the key alone may not write to this backend
  const std::string path = source_file("datos.bin", "abc");
  const ResultadoEnvio r = controller.enviar_archivo(path, 24);
  EXPECT_EQ(r.fallo, FalloEnvio::subida);
  EXPECT_TRUE(fs::exists(path + ".vqn"));
}

TEST_F(AppControllerTest, LocalFailuresAfterTheUploadBecomeWarnings) {
  AppController controller(sesion_);
  const std::string path = source_file("datos.bin", random_bytes(3000));
  const std::string package = path + ".vqn";
  // The history file can no longer be opened...
  fs::remove("boveda_local.db");
  fs::create_directory("boveda_local.db");
  fs::create_directory("boveda_local.db/x");
  // ...and once the upload is done, something else stands where the package was. The send
  // still samples its own package, and leaves the stranger alone.
  const auto replace_package = [&](const AvanceSubida& a) {
    const std::uint64_t sent = a.enviados;
    const std::uint64_t total = a.total;
    if (sent == total && fs::is_regular_file(package)) {
      fs::remove(package);
      fs::create_directories(fs::path(package) / "x");
    }
  };

  const ResultadoEnvio r = controller.enviar_archivo(path, 24, replace_package);
  ASSERT_TRUE(r.ok()) << r.detalle;
  const auto stored = backend().object_bytes(kBucket, r.datos->id_paquete);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(r.datos->muestra_auditoria, base64_encode(stored->substr(0, 512)));
  ASSERT_EQ(r.avisos.size(), 1u);
  EXPECT_THAT(r.avisos[0], HasSubstr("historial"));
  EXPECT_TRUE(row(r.datos->id_paquete).has_value());
  EXPECT_TRUE(fs::is_directory(fs::path(package) / "x"));
}

// Every send of one file owns its package: sends that overlap in time (free threads, and one
// forced into the middle of another's upload) all store packages that open with their keys,
// and none of them leaves a package or a partial file behind.
TEST_F(AppControllerTest, ConcurrentSendsOfOneFileAllStorePackagesThatOpen) {
  const std::string original = random_bytes(3 << 20);
  const std::string path = source_file("compartido.bin", original);
  const auto check = [&](const std::vector<ResultadoEnvio>& results) {
    for (const ResultadoEnvio& r : results) {
      ASSERT_TRUE(r.ok()) << r.detalle;
      EXPECT_THAT(r.avisos, IsEmpty());
      const auto stored = backend().object_bytes(kBucket, r.datos->id_paquete);
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(test::open_package(*stored, test::ascii_aes_key(r.datos->llave_acceso)), original);
      EXPECT_EQ(r.datos->muestra_auditoria, base64_encode(stored->substr(0, 512)));
    }
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path())) {
      left.insert(e.path().filename().string());
    }
    EXPECT_EQ(left, std::set<std::string>{"compartido.bin"});
  };

  for (const std::size_t n : {2u, 3u}) {
    SCOPED_TRACE(std::to_string(n) + " sends");
    std::vector<std::unique_ptr<AppController>> controllers;
    for (std::size_t i = 0; i < n; ++i)
      controllers.push_back(std::make_unique<AppController>(sesion_));

    {
      SCOPED_TRACE("threads started together");
      std::vector<ResultadoEnvio> results(n);
      std::latch start(static_cast<std::ptrdiff_t>(n));
      std::vector<std::thread> threads;
      for (std::size_t i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
          start.arrive_and_wait();
          results[i] = controllers[i]->enviar_archivo(path, 24);
        });
      }
      for (auto& t : threads) t.join();
      check(results);
    }
    {
      SCOPED_TRACE("each send started during the previous one's upload");
      std::vector<ResultadoEnvio> results(n);
      std::function<void(std::size_t)> send = [&](std::size_t i) {
        bool next_started = false;
        results[i] = controllers[i]->enviar_archivo(path, 24, [&, i](const AvanceSubida& a) {
          if (i + 1 < n && !next_started && a.enviados > 0 && a.enviados < a.total) {
            next_started = true;
            send(i + 1);
          }
        });
        EXPECT_TRUE(i + 1 == n || next_started) << "send " << i << " never saw its upload midway";
      };
      send(0);
      check(results);
    }
  }
}

// A link planted under the package's name is replaced, never written through.
TEST_F(AppControllerTest, ALinkAtThePackagePathLeavesItsTargetUnchanged) {
  AppController controller(sesion_);
  const std::string victim = dir_.file("importante.txt");
  test::write_file(victim, "no me borres");
  const std::string path = source_file("datos.bin", random_bytes(5000));
  fs::create_symlink(victim, path + ".vqn");

  const ResultadoEnvio r = controller.enviar_archivo(path, 24);
  ASSERT_TRUE(r.ok()) << r.detalle;
  EXPECT_EQ(test::read_file(victim), "no me borres");
  EXPECT_FALSE(fs::exists(fs::symlink_status(path + ".vqn")));
}

// The controller keeps the size limit itself: a larger file is refused before anything is read
// or sent (sparse files, so nothing large is written).
TEST_F(AppControllerTest, FilesOverTheLimitAreRefusedBeforeSealing) {
  AppController controller(sesion_);
  for (const std::uint64_t size : {LIMITE_BYTES + 1, LIMITE_BYTES + (1u << 20)}) {
    SCOPED_TRACE(size);
    const std::string path = source_file("enorme.bin", "");
    fs::resize_file(path, size);
    CaptureStdoutGuard quiet;
    const ResultadoEnvio r = controller.enviar_archivo(path, 24);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.fallo, FalloEnvio::demasiado_grande);
    EXPECT_THAT(r.detalle, HasSubstr("1 GB"));
    EXPECT_FALSE(fs::exists(path + ".vqn"));
    EXPECT_TRUE(backend().requests().empty());
    EXPECT_THAT(quiet.stop(), IsEmpty()) << "the sealer was not even asked";
  }
}

TEST_F(AppControllerTest, SignInHandsOverASessionThatCanSend) {
  const std::string email = "w" + nuevo_uuid_v4().substr(0, 8) + "@example.com";
  backend().create_user(email, "clave-segura-1");
  std::optional<Sesion> sesion;
  {
    AppController login;  // the login screen's controller
    EXPECT_EQ(login.iniciar_sesion(email, "mala").par(),
              ParResultado(false, "Credenciales incorrectas"));
    EXPECT_FALSE(login.sesion().has_value());
    EXPECT_EQ(login.iniciar_sesion(email, "clave-segura-1").par(),
              ParResultado(true, "Login correcto"));
    sesion = login.sesion();
  }
  ASSERT_TRUE(sesion.has_value());
  AppController dashboard(sesion);
  EXPECT_TRUE(dashboard.enviar_archivo(source_file("a.txt", "x"), 1).ok());
  EXPECT_EQ(dashboard.registrar_usuario(email, "clave-segura-1").par(),
            ParResultado(false,
                         "Ya existe una cuenta con ese correo: inicia sesión o recupera la "
                         "contraseña."));
}

TEST_F(AppControllerTest, ConstructionFailsWithoutSettings) {
  env_.unset("SUPABASE_KEY");
  try {
    AppController controller;
    ADD_FAILURE() << "constructed without a key";
  } catch (const ConfigError& e) {
    EXPECT_STREQ(e.what(), "Error: Credenciales no configuradas.");
  }
  EXPECT_FALSE(fs::exists("boveda_local.db"));  // failed before the vault was made
}

}  // namespace
}  // namespace velquin
