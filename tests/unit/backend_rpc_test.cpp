// The local backend's recipient side over real HTTP: the claim under /rest/v1/rpc, the storage
// read it opens for the project key alone, and the receiving page under /recibir/.

#include "local_backend_fixture.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>
#include <vector>

namespace velquin {
namespace {

using json = nlohmann::json;
using test::LocalBackendFixture;

// Both ids are well-formed UUIDs. kId is the package each test sends. kOther is either never sent,
// so a claim on it finds no row, or sent as a second package whose object a claim on kId must
// leave closed.
constexpr const char* kId = "0b6f2c1e-4a7d-4e0b-9c55-3f1d2e8a7b90";
constexpr const char* kOther = "7d1e0c55-2b6a-4f3e-8a90-1c2d3e4f5a6b";
// The content is 100 bytes of one value. Only its length (reported as tamano_bytes) and the exact
// bytes a read returns are checked.
const std::string kPackage(100, '\x5a');

// Each test gets a fresh backend with ana as the sender. Claims and reads go out with the project
// key as both apikey and bearer, as a recipient without an account would send them.
class BackendClaim : public ::testing::Test {
 protected:
  LocalBackendFixture b;
  // This relies on declaration order: b is declared first, so it is constructed before ana's
  // initializer calls it. Swapping the two members would call into an unconstructed fixture.
  Sesion ana = b.create_confirmed_user("ana@example.com", "secreto123");

  httplib::Headers as(const std::string& bearer) const {
    return {{"apikey", b.key()}, {"Authorization", "Bearer " + bearer}};
  }

  // Uploads a package and registers its row as the sender does.
  void send(const std::string& id, const std::string& expira_en = "2999-01-01T00:00:00+00:00",
            int limit = 1) {
    // The object goes up under ana's token before her row is inserted. Because ASSERT_* only
    // returns from this helper, a failed send leaves the calling test running with no package.
    auto up = b.client()->Post("/storage/v1/object/archivos-cifrados/" + id, as(ana.access_token),
                               kPackage, "application/octet-stream");
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;
    // descargas_actuales starts at 0 and estado at activo. The default limit of 1 makes the first
    // claim also the last one allowed.
    const json row{{"id", id},
                   {"tamano_bytes", kPackage.size()},
                   {"creado_en", "2025-03-01T10:15:30+00:00"},
                   {"expira_en", expira_en},
                   {"descargas_actuales", 0},
                   {"limite_descargas", limit},
                   {"estado", "activo"}};
    auto in = b.client()->Post("/rest/v1/archivos_seguros", as(ana.access_token), row.dump(),
                               "application/json");
    ASSERT_TRUE(in);
    ASSERT_EQ(in->status, 201) << in->body;
  }

  // Posts a raw body to any function under /rest/v1/rpc/ with the key as bearer. This lets tests
  // send malformed bodies and function names that do not exist.
  httplib::Result claim_raw(const std::string& body, const std::string& fn = "reclamar_paquete") {
    return b.client()->Post("/rest/v1/rpc/" + fn, as(b.key()), body, "application/json");
  }

  json claim(const std::string& id) {
    auto r = claim_raw(json{{"p_id", id}}.dump());
    // A non-200 answer or no reply becomes {"http": status}, or -1 when there is no reply, instead
    // of parsing the error body. The caller's checks on permitido or motivo then fail and show the
    // status.
    if (!r || r->status != 200) return json{{"http", r ? r->status : -1}};
    return json::parse(r->body);
  }

  // Status and body of the recipient's read (the project key only).
  std::pair<int, std::string> read(const std::string& id) {
    // Reads through the authenticated object path with only the project key, which is what the
    // claim is meant to open.
    auto r =
        b.client()->Get("/storage/v1/object/authenticated/archivos-cifrados/" + id, as(b.key()));
    if (!r) return {-1, ""};
    return {r->status, r->body};
  }

  // Reads the fixture's table directly, past the row rules. A missing id yields null, so a later
  // ["field"] lookup compares as null instead of throwing.
  json row(const std::string& id) {
    for (const auto& r : b->rows("archivos_seguros")) {
      if (r["id"] == id) return r;
    }
    return nullptr;
  }
};

// Storage reports refusals with HTTP 400 and the real code in the body. With a limit of 1, one
// claim opens the object, counts the single download, and marks the row agotado, so a second claim
// is refused.
TEST_F(BackendClaim, OneClaimOpensTheObjectAndCountsTheOnlyDownload) {
  send(kId);
  EXPECT_EQ(read(kId).first, 400) << "no read before a claim";

  const json first = claim(kId);
  EXPECT_EQ(first["permitido"], true) << first;
  EXPECT_EQ(first["tamano_bytes"], kPackage.size());
  EXPECT_TRUE(first["lectura_hasta"].is_string());
  EXPECT_EQ(read(kId), std::make_pair(200, kPackage));

  // The whole answer is compared, so a refusal carries exactly permitido and motivo and nothing
  // else.
  EXPECT_EQ(claim(kId), (json{{"permitido", false}, {"motivo", "agotado"}}));
  EXPECT_EQ(row(kId)["descargas_actuales"], 1);
  EXPECT_EQ(row(kId)["estado"], "agotado");
}

TEST_F(BackendClaim, RefusalsCarryTheirReason) {
  // An expiry in the past is refused as caducado. The row is marked caducado, no download is
  // counted, and the object stays unreadable.
  send(kId, "2020-01-01T00:00:00+00:00");
  EXPECT_EQ(claim(kId)["motivo"], "caducado");
  EXPECT_EQ(row(kId)["estado"], "caducado");
  EXPECT_EQ(row(kId)["descargas_actuales"], 0);
  EXPECT_EQ(read(kId).first, 400);
  EXPECT_EQ(claim(kOther)["motivo"], "no_encontrado");
}

// With a limit of 2, the row stays activo after the first claim. The second claim is still
// allowed, and only the third reports agotado.
TEST_F(BackendClaim, ALimitOfTwoAllowsTwoClaims) {
  send(kId, "2999-01-01T00:00:00+00:00", 2);
  EXPECT_EQ(claim(kId)["permitido"], true);
  EXPECT_EQ(row(kId)["estado"], "activo");
  EXPECT_EQ(claim(kId)["permitido"], true);
  EXPECT_EQ(claim(kId)["motivo"], "agotado");
}

// The claim on kId must not open kOther, even though both belong to the same sender.
TEST_F(BackendClaim, AClaimOpensOnlyItsOwnObject) {
  send(kId);
  send(kOther);
  ASSERT_EQ(claim(kId)["permitido"], true);
  EXPECT_EQ(read(kOther).first, 400);
  // Rows stay hidden from the project key, and a stranger's token reads nothing either.
  auto rows = b.client()->Get("/rest/v1/archivos_seguros?select=*", as(b.key()));
  ASSERT_TRUE(rows);
  // The exact body "[]" shows the key alone sees no rows, although two exist.
  EXPECT_EQ(rows->body, "[]");
  // eva is signed in but neither owns the package nor made a claim, so her token is refused just
  // as a missing key would be.
  const Sesion eva = b.create_confirmed_user("eva@example.com", "secreto123");
  auto r =
      b.client()->Get("/storage/v1/object/authenticated/archivos-cifrados/" + std::string(kOther),
                      as(eva.access_token));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
}

// Eight threads race to claim a package whose limit is 1, and exactly one may win. A request that
// fails or answers non-200 is counted in neither total, so winners plus refused reach 8 only when
// all eight answered.
TEST_F(BackendClaim, ConcurrentClaimsOnTheLastDownloadHaveOneWinner) {
  send(kId);
  std::atomic<int> winners{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread opens its own client. Capturing by reference is sound because every thread is
    // joined before the test's locals go away.
    threads.emplace_back([&] {
      auto c = b.client();
      auto r = c->Post("/rest/v1/rpc/reclamar_paquete", as(b.key()), json{{"p_id", kId}}.dump(),
                       "application/json");
      if (!r || r->status != 200) return;
      (json::parse(r->body)["permitido"] == true ? winners : refused)++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(refused, 7);
}

// A value that is not a UUID, including a number, is refused with 400. A missing argument, an
// extra argument or an unknown function name gives 404. With {"p_id":"x","otro":1} the extra
// argument wins over the bad value, so argument names are matched before the value is parsed.
TEST_F(BackendClaim, BadCallsAnswerAsTheRestInterfaceDoes) {
  struct Case {
    const char* fn;
    const char* body;
    int status;
    const char* code;
  } cases[] = {
      {"reclamar_paquete", R"({"p_id":"no-uuid"})", 400, "22P02"},
      {"reclamar_paquete", R"({"p_id":7})", 400, "22P02"},
      {"reclamar_paquete", R"({})", 404, "PGRST202"},
      {"reclamar_paquete", R"({"p_id":"x","otro":1})", 404, "PGRST202"},
      {"borrar_todo", R"({"p_id":"0b6f2c1e-4a7d-4e0b-9c55-3f1d2e8a7b90"})", 404, "PGRST202"},
      {"reclamar_paquete", "not json", 400, "PGRST102"},
  };
  for (const Case& c : cases) {
    auto r = claim_raw(c.body, c.fn);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.fn << " " << c.body;
    EXPECT_EQ(json::parse(r->body)["code"], c.code) << c.fn << " " << c.body;
  }
  // With no apikey header at all, the request is rejected with 401 before the function is looked
  // at.
  auto no_key =
      b.client()->Post("/rest/v1/rpc/reclamar_paquete", R"({"p_id":"x"})", "application/json");
  ASSERT_TRUE(no_key);
  EXPECT_EQ(no_key->status, 401);
}

// The page is served as HTML, and config.js is generated for this running backend with its own URL
// and key. A page served from here therefore talks to this backend.
TEST(BackendPage, ServesThePageAndAConfigForThisBackend) {
  LocalBackendFixture b;
  auto c = b.client();
  auto index = c->Get("/recibir/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_NE(index->body.find("ID SEGUIMIENTO"), std::string::npos);
  EXPECT_NE(index->get_header_value("Content-Type").find("text/html"), std::string::npos);

  auto config = c->Get("/recibir/config.js");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->status, 200);
  EXPECT_NE(config->body.find("SUPABASE_URL = \"" + b.url() + "\""), std::string::npos);
  EXPECT_NE(config->body.find("SUPABASE_KEY = \"" + b.key() + "\""), std::string::npos);
  // rfind(..., 0) == 0 is a prefix test, so a charset suffix on the content type still passes.
  EXPECT_EQ(config->get_header_value("Content-Type").rfind("text/javascript", 0), 0u);

  // The bare path without a trailing slash redirects to the directory form.
  auto bare = c->Get("/recibir");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 302);
  EXPECT_EQ(bare->get_header_value("Location"), "/recibir/");

  // A literal "..", a percent-encoded "..", a subdirectory, a README name and a dot-file name all
  // answer 404, so nothing outside the page's own files is served.
  for (const char* path : {"/recibir/../CMakeLists.txt", "/recibir/%2e%2e/README.md",
                           "/recibir/sub/app.js", "/recibir/README.md", "/recibir/.app.js"}) {
    auto r = c->Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
  }
}

}  // namespace
}  // namespace velquin
