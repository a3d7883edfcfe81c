// Packages that are over, against the velquin-backend command with a one-second sweep and a
// two-second read window: their objects go, their rows keep the final state, their owner can
// still ask about them; revoking is the owner's alone.

#include "backend_process.h"
#include "wait_until.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <string>

namespace velquin {
namespace {

using json = nlohmann::json;
using test::BackendProcess;
using test::wait_until;

// Each sweep runs every kSweepSeconds, and the waits below are sized from it: kTwoSweeps comes to
// 2 * 1 * 1000 + 3000 = 5000 ms.
constexpr int kSweepSeconds = 1;
// After a granted claim the object stays readable for this many seconds, so the used-up test waits
// 2000 + 5000 = 7000 ms for the object to go.
constexpr int kWindowSeconds = 2;

// Returns the current time plus seconds as a UTC timestamp with an explicit +00:00 offset. A
// negative argument gives a past time, so iso_in(-1) is one second ago. gmtime_r writes into the
// local tm rather than shared static storage.
std::string iso_in(std::int64_t seconds) {
  const std::time_t t = std::time(nullptr) + seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

// An account from sign_up: id comes from the reply's user.id, and token is the access_token sent
// as the Bearer value.
struct User {
  std::string id;
  std::string token;
};

class Sweep : public ::testing::Test {
 protected:
  // Each test starts its own backend process with these flags. The service key set here is read
  // back through backend.service_key() in ServiceRoleAloneListsAndRemoves.
  BackendProcess backend{{"--sweep-interval", std::to_string(kSweepSeconds), "--read-window",
                          std::to_string(kWindowSeconds), "--service-key", "clave-de-servicio"}};
  // Declaration order matters here: http is built from backend.url(), so backend must be
  // constructed first.
  httplib::Client http{backend.url()};
  // Counter that keeps every package ID made by send distinct within one test.
  int next_id = 0;

  // Every request carries the project key as apikey, and the token picks the caller. backend.key()
  // as Bearer acts as the anonymous caller, and a user's access token acts as that user.
  httplib::Headers headers(const std::string& token) const {
    return {{"apikey", backend.key()}, {"Authorization", "Bearer " + token}};
  }

  // Signs up with the project key as both apikey and Bearer. It expects a 200 reply whose body
  // holds user.id and access_token.
  User sign_up(const std::string& email) {
    auto r = http.Post("/auth/v1/signup", headers(backend.key()),
                       json{{"email", email}, {"password", "secreto-largo-1"}}.dump(),
                       "application/json");
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no reply");
    const json j = json::parse(r->body);
    return {j["user"]["id"], j["access_token"]};
  }

  // Uploads an object and registers its row; the package's ID.
  std::string send(const User& u, std::int64_t expires_in, int limit = 1) {
    char id[40];
    // Builds a UUID-shaped ID whose last twelve digits are the counter, so the first send in a
    // test gives aaaaaaaa-0000-4000-8000-000000000001.
    std::snprintf(id, sizeof id, "aaaaaaaa-0000-4000-8000-%012d", ++next_id);
    // The object is 64 bytes of 'x', matching the tamano_bytes written to its row.
    auto up = http.Post(std::string("/storage/v1/object/archivos-cifrados/") + id, headers(u.token),
                        std::string(64, 'x'), "application/octet-stream");
    EXPECT_TRUE(up && up->status == 200) << (up ? up->body : "no reply");
    // creado_en is set one hour before expira_en, so with expires_in = -1 the row was created an
    // hour and a second ago and expired one second ago. Each row starts activo with no downloads.
    const json row{{"id", id},
                   {"tamano_bytes", 64},
                   {"creado_en", iso_in(expires_in - 3600)},
                   {"expira_en", iso_in(expires_in)},
                   {"descargas_actuales", 0},
                   {"limite_descargas", limit},
                   {"estado", "activo"}};
    // The row is inserted with the owner's token, and 201 Created is expected.
    auto ins =
        http.Post("/rest/v1/archivos_seguros", headers(u.token), row.dump(), "application/json");
    EXPECT_TRUE(ins && ins->status == 201) << (ins ? ins->body : "no reply");
    return id;
  }

  // Calls a database function by name and returns status 0 with null JSON when no reply arrives.
  // Parsing with exceptions off turns a non-JSON body into a discarded value instead of throwing.
  std::pair<int, json> rpc(const std::string& fn, const json& args, const std::string& token) {
    auto r = http.Post("/rest/v1/rpc/" + fn, headers(token), args.dump(), "application/json");
    if (!r) return {0, nullptr};
    return {r->status, json::parse(r->body, nullptr, false)};
  }

  // Claims as the anonymous caller, the project key as Bearer, the way a recipient without an
  // account would. Only the body is returned, holding permitido or motivo.
  json claim(const std::string& id) {
    return rpc("reclamar_paquete", {{"p_id", id}}, backend.key()).second;
  }

  // Probes with a GET under the owner's token; any status other than 200, or no reply, counts as
  // absent.
  bool object_exists(const User& owner, const std::string& id) {
    auto r = http.Get("/storage/v1/object/archivos-cifrados/" + id, headers(owner.token));
    return r && r->status == 200;
  }

  // Asks for a single ID's state. When the answer is not exactly one row, null JSON is returned,
  // which the tests read as the row being forgotten.
  json state_of(const User& owner, const std::string& id) {
    const auto [status, rows] = rpc("estado_mis_paquetes", {{"p_ids", {id}}}, owner.token);
    EXPECT_EQ(status, 200) << rows.dump();
    return rows.is_array() && rows.size() == 1 ? rows[0] : json();
  }

  // Two sweeps, and a margin for a loaded machine.
  static constexpr std::chrono::milliseconds kTwoSweeps{2 * kSweepSeconds * 1000 + 3000};
};

TEST_F(Sweep, ExpiredPackageLosesItsObjectAndKeepsItsRow) {
  const User ana = sign_up("ana@example.com");
  // Already expired a second ago; ancient expired 31 days ago, past the 30-day mark the checks
  // below rely on.
  const std::string expired = send(ana, -1);
  const std::string live = send(ana, 3600);
  const std::string ancient = send(ana, -31 * 24 * 3600);

  // A sweep may run between two of the sends: wait until one has seen them all.
  EXPECT_TRUE(wait_until(
      [&] {
        // Also requiring the ancient row to be forgotten means a sweep has covered every package
        // before the assertions run.
        return !object_exists(ana, expired) && !object_exists(ana, ancient) &&
               state_of(ana, ancient).is_null();
      },
      kTwoSweeps));
  // The expired package's row remains, so its claim is refused with a reason rather than as
  // unknown.
  EXPECT_EQ(claim(expired)["motivo"], "caducado");
  EXPECT_EQ(state_of(ana, expired)["estado"], "caducado") << "the owner still learns the end";
  EXPECT_FALSE(object_exists(ana, ancient));
  EXPECT_TRUE(state_of(ana, ancient).is_null()) << "rows 30 days past expiry are forgotten";
  EXPECT_TRUE(object_exists(ana, live)) << "a live package is left alone";
  EXPECT_EQ(state_of(ana, live)["estado"], "activo");
}

TEST_F(Sweep, UsedUpPackageLosesItsObjectOnceTheReadWindowCloses) {
  const User ana = sign_up("ana@example.com");
  const std::string id = send(ana, 3600);
  // This uses the single allowed download and opens the read window.
  ASSERT_EQ(claim(id)["permitido"], true);
  // The project key alone as Bearer reads the object here only because the claim opened the
  // window.
  auto read = http.Get("/storage/v1/object/archivos-cifrados/" + id, headers(backend.key()));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 200) << "the recipient reads while the window is open";

  // Waits out the read window plus two sweeps before requiring the object gone.
  EXPECT_TRUE(wait_until([&] { return !object_exists(ana, id); },
                         std::chrono::milliseconds(kWindowSeconds * 1000) + kTwoSweeps));
  const json s = state_of(ana, id);
  EXPECT_EQ(s["estado"], "agotado");
  EXPECT_EQ(s["descargas_actuales"], 1);
  EXPECT_EQ(s["limite_descargas"], 1);
  // Once the object is gone, a claim still reports agotado from the kept row.
  EXPECT_EQ(claim(id)["motivo"], "agotado");
}

TEST_F(Sweep, LimitOfThreeAllowsThreeClaimsAndKeepsTheObjectUntilTheLast) {
  const User ana = sign_up("ana@example.com");
  const std::string id = send(ana, 3600, 3);
  // Each of the three claims is granted, and the object stays, while the download count is still
  // within the limit.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(claim(id)["permitido"], true);
    EXPECT_TRUE(object_exists(ana, id));
  }
  // The fourth claim passes limit 3 and is refused.
  EXPECT_EQ(claim(id)["motivo"], "agotado");
  EXPECT_EQ(state_of(ana, id)["descargas_actuales"], 3);
}

TEST_F(Sweep, OwnerRevokesAndTheClaimSaysSo) {
  const User ana = sign_up("ana@example.com");
  const std::string id = send(ana, 3600);
  ASSERT_EQ(claim(id)["permitido"], true);  // a read window is open, and is closed by revoking
  // Revoking takes the owner's token.
  const auto [status, answer] = rpc("revocar_paquete", {{"p_id", id}}, ana.token);
  ASSERT_EQ(status, 200) << answer.dump();
  EXPECT_EQ(answer, json({{"revocado", true}}));
  auto read = http.Get("/storage/v1/object/archivos-cifrados/" + id, headers(backend.key()));
  ASSERT_TRUE(read);
  EXPECT_NE(read->status, 200) << "the read window closes at once";
  EXPECT_EQ(claim(id)["motivo"], "revocado");
  // Revoking closes reads at once, but the object itself is removed by a later sweep.
  EXPECT_TRUE(wait_until([&] { return !object_exists(ana, id); }, kTwoSweeps));
  EXPECT_EQ(state_of(ana, id)["estado"], "revocado");
  // Once the object is gone, the owner's repeat revoke is still answered from the row.
  EXPECT_EQ(rpc("revocar_paquete", {{"p_id", id}}, ana.token).second["revocado"], true)
      << "revoking again still answers for the owner once the object is gone";
}

TEST_F(Sweep, OnlyTheOwnerMayRevoke) {
  const User ana = sign_up("ana@example.com");
  const User eva = sign_up("eva@example.com");
  const std::string id = send(ana, 3600);

  // A non-owner gets a 200 with revocado false, not an HTTP error.
  const auto [status, answer] = rpc("revocar_paquete", {{"p_id", id}}, eva.token);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(answer, json({{"revocado", false}, {"motivo", "no_autorizado"}}));
  // The anonymous caller is refused with 401, and a malformed ID with 400. An unknown well-formed
  // ID gets the same no_autorizado answer as another user's package.
  EXPECT_EQ(rpc("revocar_paquete", {{"p_id", id}}, backend.key()).first, 401);
  EXPECT_EQ(rpc("revocar_paquete", {{"p_id", "no-es-un-uuid"}}, ana.token).first, 400);
  EXPECT_EQ(rpc("revocar_paquete", {{"p_id", "ffffffff-0000-4000-8000-000000000000"}}, ana.token)
                .second["motivo"],
            "no_autorizado");

  // None of the refused calls changed the package: it is still activo, claimable and stored.
  EXPECT_EQ(state_of(ana, id)["estado"], "activo");
  EXPECT_EQ(claim(id)["permitido"], true);
  EXPECT_TRUE(object_exists(ana, id));
}

TEST_F(Sweep, StatesAreAnsweredForTheCallersOwnPackagesOnly) {
  const User ana = sign_up("ana@example.com");
  const User eva = sign_up("eva@example.com");
  const std::string a1 = send(ana, 3600, 3);
  // a2 expires in 60 s, which is still active while this test runs.
  const std::string a2 = send(ana, 60, 10);
  const std::string e1 = send(eva, 3600);
  const std::string unknown = "ffffffff-0000-4000-8000-000000000000";

  const auto [status, rows] =
      rpc("estado_mis_paquetes", {{"p_ids", {a1, a2, e1, unknown, a1}}}, ana.token);
  ASSERT_EQ(status, 200) << rows.dump();
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  std::set<std::string> ids;
  for (const json& r : rows) {
    ids.insert(r["id"].get<std::string>());
    EXPECT_EQ(r["estado"], "activo");
    EXPECT_EQ(r["descargas_actuales"], 0);
    EXPECT_TRUE(r["expira_en"].is_string());
    EXPECT_EQ(r["limite_descargas"], r["id"] == a1 ? 3 : 10);
  }
  EXPECT_EQ(ids, (std::set<std::string>{a1, a2}));
  // For eva, only her own e1 is answered.
  EXPECT_EQ(rpc("estado_mis_paquetes", {{"p_ids", {a1, e1}}}, eva.token).second.size(), 1u);
  EXPECT_EQ(rpc("estado_mis_paquetes", {{"p_ids", json::array()}}, ana.token).second,
            json::array());
  // Anonymous callers get 401. A non-UUID element, or p_ids given as a string instead of an array,
  // gets 400.
  EXPECT_EQ(rpc("estado_mis_paquetes", {{"p_ids", {a1}}}, backend.key()).first, 401);
  EXPECT_EQ(rpc("estado_mis_paquetes", {{"p_ids", {"x"}}}, ana.token).first, 400);
  EXPECT_EQ(rpc("estado_mis_paquetes", {{"p_ids", a1}}, ana.token).first, 400);
}

TEST_F(Sweep, ServiceRoleAloneListsAndRemoves) {
  const User ana = sign_up("ana@example.com");
  const std::string id = send(ana, 3600);
  EXPECT_EQ(backend.service_key(), "clave-de-servicio");
  // paquetes_terminados answers 401 to the anonymous caller, 403 to a user and 200 to the service
  // role. Its list is empty because the only package is still active.
  EXPECT_EQ(rpc("paquetes_terminados", json::object(), backend.key()).first, 401);
  EXPECT_EQ(rpc("paquetes_terminados", json::object(), ana.token).first, 403);
  const auto [status, list] = rpc("paquetes_terminados", json::object(), backend.service_key());
  EXPECT_EQ(status, 200);
  EXPECT_EQ(list, json::array());

  // Storage removal: the project key removes nothing, the service key any object.
  const std::string body = json{{"prefixes", {id}}}.dump();
  // A prefix delete under the project key returns an empty list and leaves the object in place.
  auto anon = http.Delete("/storage/v1/object/archivos-cifrados", headers(backend.key()), body,
                          "application/json");
  ASSERT_TRUE(anon);
  EXPECT_EQ(anon->body, "[]");
  EXPECT_TRUE(object_exists(ana, id));
  auto service = http.Delete("/storage/v1/object/archivos-cifrados", headers(backend.service_key()),
                             body, "application/json");
  ASSERT_TRUE(service);
  // The service key deletes the one object, yet the row stays and still reads activo.
  EXPECT_EQ(json::parse(service->body).size(), 1u) << service->body;
  EXPECT_FALSE(object_exists(ana, id));
  EXPECT_EQ(state_of(ana, id)["estado"], "activo") << "the owner is remembered";
}

}  // namespace
}  // namespace velquin
