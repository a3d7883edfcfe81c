// The client against a server that lies: a resumable endpoint that claims bytes it was never
// sent, and sign-in replies whose expiry is a number near the 64-bit limit. A small server on
// loopback plays each part; the send must fail as any failed upload does, and a session's
// expiry must stay within sane bounds.

#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/secure_random.h"
#include "controllers/app_controller.h"
#include "env_guard.h"
#include "resultado_llamada_test.h"
#include "services/resumable_upload.h"
#include "services/supabase_service.h"
#include "test_util.h"

namespace velquin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr std::uint64_t kMiB = 1024 * 1024;
const std::string kTus = "/storage/v1/upload/resumable";

std::int64_t ahora() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What the resumable endpoint answers with Upload-Offset, given what it was told: the offset
// the request named and the bytes that came with it (none for an offset query).
using Desplazamiento = std::function<std::uint64_t(std::uint64_t offset, std::uint64_t recibidos,
                                                   std::uint64_t longitud)>;

// A stand-in for the backend's storage, database and authentication routes, on a free loopback
// port, whose answers each test chooses. It records every request's method and path.
class ServidorMentiroso {
 public:
  ServidorMentiroso() {
    srv_.Post("/auth/v1/token", [this](const httplib::Request& req, httplib::Response& res) {
      anotar(req);
      res.set_content(req.get_param_value("grant_type") == "refresh_token" ? renovacion_ : inicio_,
                      "application/json");
    });
    srv_.Post(R"(/storage/v1/object/archivos-cifrados/([\w-]+))",
              [this](const httplib::Request& req, httplib::Response& res) {
                anotar(req);
                res.set_content(R"({"Key":"archivos-cifrados/x"})", "application/json");
              });
    srv_.Delete(R"(/storage/v1/object/.*)",
                [this](const httplib::Request& req, httplib::Response& res) {
                  anotar(req);
                  res.set_content("{}", "application/json");
                });
    srv_.Post("/rest/v1/archivos_seguros",
              [this](const httplib::Request& req, httplib::Response& res) {
                anotar(req);
                res.status = 201;
              });
    srv_.Post(kTus, [this](const httplib::Request& req, httplib::Response& res) {
      anotar(req);
      longitud_ = std::stoull(req.get_header_value("Upload-Length"));
      res.status = 201;
      res.set_header("Location", url() + kTus + "/subida-1");
      res.set_header("Tus-Resumable", "1.0.0");
    });
    srv_.Patch(kTus + "/subida-1", [this](const httplib::Request& req, httplib::Response& res) {
      anotar(req);
      const std::uint64_t offset = std::stoull(req.get_header_value("Upload-Offset"));
      std::lock_guard<std::mutex> l(m_);
      if (fallar_trozos_ > 0) {
        --fallar_trozos_;
        res.status = 500;
        return;
      }
      res.status = 204;
      res.set_header("Upload-Offset",
                     std::to_string(desplazamiento_(offset, req.body.size(), longitud_)));
    });
    // Offset queries (HEAD) go to the GET handler.
    srv_.Get(kTus + "/subida-1", [this](const httplib::Request& req, httplib::Response& res) {
      anotar(req);
      std::lock_guard<std::mutex> l(m_);
      res.set_header("Upload-Offset", std::to_string(consulta_(0, 0, longitud_)));
      res.set_header("Cache-Control", "no-store");
    });
    srv_.Delete(kTus + "/subida-1", [this](const httplib::Request& req, httplib::Response& res) {
      anotar(req);
      res.status = 204;
    });
    puerto_ = srv_.bind_to_any_port("127.0.0.1");
    hilo_ = std::thread([this] { srv_.listen_after_bind(); });
    // stop() is lost on a server that is not running yet.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!srv_.is_running() && std::chrono::steady_clock::now() < limite) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~ServidorMentiroso() {
    srv_.stop();
    hilo_.join();
  }
  ServidorMentiroso(const ServidorMentiroso&) = delete;
  ServidorMentiroso& operator=(const ServidorMentiroso&) = delete;

  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(puerto_); }

  // The chunk replies: what Upload-Offset says after a chunk, and after an offset query.
  void trozos(Desplazamiento d) {
    std::lock_guard<std::mutex> l(m_);
    desplazamiento_ = std::move(d);
  }
  void consultas(Desplazamiento d) {
    std::lock_guard<std::mutex> l(m_);
    consulta_ = std::move(d);
  }
  void fallar_trozos(int n) {
    std::lock_guard<std::mutex> l(m_);
    fallar_trozos_ = n;
  }
  // The bodies of the sign-in and refresh replies.
  void sesiones(std::string inicio, std::string renovacion) {
    std::lock_guard<std::mutex> l(m_);
    inicio_ = std::move(inicio);
    renovacion_ = std::move(renovacion);
  }

  // How many requests had this method and a path (with its query) starting with `prefijo`.
  [[nodiscard]] std::size_t vistas(const std::string& metodo, const std::string& prefijo) const {
    std::lock_guard<std::mutex> l(m_);
    return static_cast<std::size_t>(std::count_if(
        vistas_.begin(), vistas_.end(),
        [&](const auto& v) { return v.first == metodo && v.second.rfind(prefijo, 0) == 0; }));
  }
  void olvidar() {
    std::lock_guard<std::mutex> l(m_);
    vistas_.clear();
  }

 private:
  void anotar(const httplib::Request& req) {
    std::string ruta = req.path;
    if (req.has_param("grant_type")) ruta += "?grant_type=" + req.get_param_value("grant_type");
    std::lock_guard<std::mutex> l(m_);
    vistas_.emplace_back(req.method, std::move(ruta));
  }

  httplib::Server srv_;
  int puerto_ = 0;
  std::thread hilo_;
  mutable std::mutex m_;
  std::vector<std::pair<std::string, std::string>> vistas_;
  std::uint64_t longitud_ = 0;
  int fallar_trozos_ = 0;
  // An honest server by default: it stores what it is sent.
  Desplazamiento desplazamiento_ = [](std::uint64_t o, std::uint64_t n, std::uint64_t) {
    return o + n;
  };
  Desplazamiento consulta_ = [](std::uint64_t, std::uint64_t, std::uint64_t) { return 0; };
  std::string inicio_;
  std::string renovacion_;
};

// ---- a resumable endpoint that claims bytes it was never sent -------------------------

class LyingOffsetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("SUPABASE_URL", servidor_.url()).set("SUPABASE_KEY", "clave-publica");
    env_.set("VELQUIN_UPLOAD_RETRY_DELAYS_MS", "0,0");
    env_.unset("SUPABASE_CA_FILE").unset("VELQUIN_WEB_URL");
    fs::create_directories(dir_.path() / "origen");
    origen_ = (dir_.path() / "origen" / "informe.pdf").string();
    const auto bytes = bytes_aleatorios(20 * kMiB);
    test::write_file(origen_, std::string(bytes.begin(), bytes.end()));
  }

  // A send as the signed-in user, whose token the server is not asked to renew.
  ResultadoEnvio enviar() {
    AppController controlador(Sesion{"token-de-acceso", "token-de-renovacion", 0, "ana@x.org"});
    return controlador.enviar_archivo(origen_, 24);
  }
  [[nodiscard]] std::string paquete() const { return origen_ + ".vqn"; }

  ServidorMentiroso servidor_;
  test::TempDir dir_;
  test::ScopedChdir cd_{dir_.path()};
  test::EnvGuard env_;
  std::string origen_;
};

TEST_F(LyingOffsetTest, AnHonestServerTakesTheSend) {
  const ResultadoEnvio r = enviar();
  ASSERT_TRUE(r.ok()) << r.detalle;
  EXPECT_EQ(servidor_.vistas("PATCH", kTus), 4u);  // 20 MiB in 6 MiB chunks
  EXPECT_EQ(servidor_.vistas("POST", "/rest/v1/archivos_seguros"), 1u);
  EXPECT_FALSE(fs::exists(paquete()));
}

TEST_F(LyingOffsetTest, AnOffsetBeyondTheBytesSentFailsTheSendAndKeepsThePackage) {
  const Desplazamiento honesto = [](std::uint64_t o, std::uint64_t n, std::uint64_t) {
    return o + n;
  };
  const struct {
    const char* caso;
    int trozos_fallidos;  // chunks answered 500 before the lie, so that the offset is queried
    Desplazamiento trozo;
    Desplazamiento consulta;
  } casos[] = {
      {"the whole length after the first chunk",
       0,
       [](std::uint64_t, std::uint64_t, std::uint64_t l) { return l; },
       {}},
      {"one byte more than the chunk",
       0,
       [](std::uint64_t o, std::uint64_t n, std::uint64_t) { return o + n + 1; },
       {}},
      {"the whole length on the offset query after a failed chunk",
       1,
       {},
       [](std::uint64_t, std::uint64_t, std::uint64_t l) { return l; }},
      {"past the first chunk on the offset query",
       1,
       {},
       [](std::uint64_t, std::uint64_t, std::uint64_t) { return kTamanoTrozoTus + 1; }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    servidor_.trozos(c.trozo ? c.trozo : honesto);
    servidor_.consultas(c.consulta ? c.consulta : honesto);
    servidor_.fallar_trozos(c.trozos_fallidos);
    servidor_.olvidar();

    const ResultadoEnvio r = enviar();
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.fallo, FalloEnvio::subida);
    EXPECT_THAT(r.detalle, HasSubstr("desplazamiento"));
    EXPECT_EQ(servidor_.vistas("POST", "/rest/v1/archivos_seguros"), 0u);
    EXPECT_TRUE(fs::exists(paquete()));
    EXPECT_TRUE(AppController().obtener_boveda().empty());
  }
}

// ---- expiries near the 64-bit limit ---------------------------------------------------

TEST(HugeExpiryTest, AnExpiryOfAnySizeStaysWithinBoundsAndRenewsOnlyWhenDue) {
  ServidorMentiroso servidor;
  const std::string tokens = R"("access_token":"t1","refresh_token":"r1","token_type":"bearer")";
  const struct {
    const char* caducidad;
    bool renovar;  // whether each call renews the token first
  } casos[] = {
      {R"("expires_in":3600)", false},
      {R"("expires_in":9223372036854775807)", false},
      {R"("expires_in":18446744073709551615)", false},
      {R"("expires_in":1e308)", false},
      {R"("expires_at":9223372036854775807)", false},
      {R"("expires_at":18446744073709551615)", false},
      {R"("expires_at":1.7976931348623157e308,"expires_in":3600)", false},
      // expired already, or at once: renewed before each use, once per call
      {R"("expires_in":-9223372036854775808)", true},
      {R"("expires_at":-9223372036854775808)", true},
      {R"("expires_at":-1e308)", true},
      {R"("expires_in":0)", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caducidad);
    const std::string cuerpo = std::string("{") + tokens + "," + c.caducidad + "}";
    servidor.sesiones(cuerpo, cuerpo);
    servidor.olvidar();
    SupabaseService s(AjustesSupabase{servidor.url(), "clave-publica", "", {}});
    const std::int64_t antes = ahora();
    ASSERT_TRUE(test::exito(s.iniciar_sesion("ana@x.org", "secreto")));
    ASSERT_TRUE(s.sesion().has_value());
    EXPECT_GE(s.sesion()->expires_at, antes + 10);
    EXPECT_LE(s.sesion()->expires_at, ahora() + 365LL * 24 * 3600);

    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(test::exito(s.registrar_metadatos({{"id", "x"}})));
    }
    EXPECT_EQ(servidor.vistas("POST", "/rest/v1/archivos_seguros"), 3u);
    EXPECT_EQ(servidor.vistas("POST", "/auth/v1/token?grant_type=refresh_token"),
              c.renovar ? 3u : 0u);
  }
}

}  // namespace
}  // namespace velquin
