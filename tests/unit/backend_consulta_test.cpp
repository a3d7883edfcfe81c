// The local backend's claim-free look-up over real HTTP: the public fields of a package for the
// project key alone, nothing spent or changed by looking, and one answer for every ID that does
// not name a package.

#include "local_backend_fixture.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace velquin {
namespace {

using json = nlohmann::json;
using test::LocalBackendFixture;

// The package ID most tests use. The case and length variants in later tests are built from it.
constexpr const char* kId = "0b6f2c1e-4a7d-4e0b-9c55-3f1d2e8a7b90";
// An expiry far enough ahead that rows stay live unless a case gives its own.
constexpr const char* kFuture = "2999-01-01T00:00:00+00:00";
// The whole answer for any ID that names no package: encontrado false and nothing else.
const json kNotFound{{"encontrado", false}};

// Each test gets a fresh backend and a signed-in user whose token writes the rows. Members are
// initialised in declaration order, so b exists before create_confirmed_user is called on it.
class BackendLookup : public ::testing::Test {
 protected:
  LocalBackendFixture b;
  Sesion ana = b.create_confirmed_user("ana@example.com", "secreto123");

  // Passing the project key as bearer makes an anonymous call, and a user's token makes a
  // signed-in one.
  httplib::Headers as(const std::string& bearer) const {
    return {{"apikey", b.key()}, {"Authorization", "Bearer " + bearer}};
  }

  // Registers a package's row as the sender does (the object itself is not needed to look).
  void insert(const std::string& id, const std::string& expira_en = kFuture, int limit = 1,
              int count = 0, const std::string& estado = "activo") {
    const json row{{"id", id},
                   {"tamano_bytes", 1052},
                   {"creado_en", "2025-03-01T10:15:30+00:00"},
                   {"expira_en", expira_en},
                   {"descargas_actuales", count},
                   {"limite_descargas", limit},
                   {"estado", estado}};
    // The row is inserted as the signed-in user, and creation must answer 201.
    auto in = b.client()->Post("/rest/v1/archivos_seguros", as(ana.access_token), row.dump(),
                               "application/json");
    ASSERT_TRUE(in);
    ASSERT_EQ(in->status, 201) << in->body;
  }

  httplib::Result call(const std::string& body, const std::string& bearer) {
    return b.client()->Post("/rest/v1/rpc/consultar_paquete", as(bearer), body, "application/json");
  }

  json look(const std::string& id) { return look_body(json{{"p_id", id}}.dump()); }

  // A failed or non-200 call becomes {"http": status}, or -1 for no reply. A comparison with an
  // expected answer then fails and shows the status.
  json look_body(const std::string& body) {
    auto r = call(body, b.key());
    if (!r || r->status != 200) return json{{"http", r ? r->status : -1}};
    return json::parse(r->body);
  }

  // Reads rows straight from the backend's table. JSON null means no row has that id.
  json row(const std::string& id) {
    for (const auto& r : b->rows("archivos_seguros")) {
      if (r["id"] == id) return r;
    }
    return nullptr;
  }
};

TEST_F(BackendLookup, ShowsThePublicFieldsAndSpendsNothing) {
  // The expiry is given at +02:00 with half a second: 10:00:00.5+02:00 is read back as
  // 08:00:00.5+00:00. A limit of 2 with 0 counted leaves 2 downloads.
  insert(kId, "2999-01-01T10:00:00.5+02:00", 2);
  const json expected{{"encontrado", true},
                      {"estado", "activo"},
                      {"tamano_bytes", 1052},
                      {"expira_en", "2999-01-01T08:00:00.5+00:00"},
                      {"descargas_restantes", 2}};
  EXPECT_EQ(look(kId), expected);
  // Upper-case hex in the first eight characters finds the same package.
  EXPECT_EQ(look(std::string(kId).replace(0, 8, "0B6F2C1E")), expected) << "upper-case hex";
  // A signed-in caller gets the same answer.
  auto as_user = call(json{{"p_id", kId}}.dump(), ana.access_token);
  ASSERT_TRUE(as_user);
  EXPECT_EQ(json::parse(as_user->body), expected);

  const json r = row(kId);
  // Two look-ups and a signed-in one have run, and the download count is still 0.
  EXPECT_EQ(r["descargas_actuales"], 0);
  EXPECT_EQ(r["estado"], "activo");

  // The claim still has both downloads, and the look-up follows what it counted.
  auto claim = b.client()->Post("/rest/v1/rpc/reclamar_paquete", as(b.key()),
                                json{{"p_id", kId}}.dump(), "application/json");
  ASSERT_TRUE(claim);
  EXPECT_EQ(json::parse(claim->body)["permitido"], true);
  // One claim counted, so 2 - 1 = 1 remains.
  EXPECT_EQ(look(kId)["descargas_restantes"], 1);
}

TEST_F(BackendLookup, ReportsTheStateTheRowHoldsWithExpiryFirst) {
  // The shown state puts expiry first: both past-dated rows show caducado, even the one stored as
  // agotado. Remaining is the limit minus the count, never below zero: 1 - 3 gives 0 while the
  // state stays activo. A revoked row still reports its 1 unused download.
  struct Case {
    const char* id;
    const char* expira_en;
    int limit, count;
    const char* estado;
    const char* shown;
    int left;
  } cases[] = {
      {"11111111-0000-4000-8000-000000000001", kFuture, 1, 1, "agotado", "agotado", 0},
      {"22222222-0000-4000-8000-000000000002", kFuture, 1, 0, "revocado", "revocado", 1},
      {"33333333-0000-4000-8000-000000000003", "2020-01-01T00:00:00+00:00", 1, 0, "activo",
       "caducado", 1},
      {"44444444-0000-4000-8000-000000000004", "2020-01-01T00:00:00+00:00", 1, 1, "agotado",
       "caducado", 0},
      {"55555555-0000-4000-8000-000000000005", kFuture, 1, 3, "activo", "activo", 0},
  };
  // All rows are inserted before any look-up, so each look-up runs with every other row present.
  for (const Case& c : cases) insert(c.id, c.expira_en, c.limit, c.count, c.estado);
  for (const Case& c : cases) {
    const json r = look(c.id);
    EXPECT_EQ(r["estado"], c.shown) << c.id;
    EXPECT_EQ(r["descargas_restantes"], c.left) << c.id;
    // Looking changes nothing: an expired row keeps the state it holds.
    EXPECT_EQ(row(c.id)["estado"], c.estado) << c.id;
  }
}

TEST_F(BackendLookup, AnIdThatNamesNoPackageGetsOneAnswer) {
  insert(kId);
  // Another valid UUID, a non-UUID, one hex digit short, a trailing space, a number, null, an
  // array, and text with quotes and dashes. Each must get exactly kNotFound, with no error status.
  for (const char* body :
       {R"({"p_id":"7d1e0c55-2b6a-4f3e-8a90-1c2d3e4f5a6b"})", R"({"p_id":"no-uuid"})",
        R"({"p_id":"0b6f2c1e-4a7d-4e0b-9c55-3f1d2e8a7b9"})",
        R"({"p_id":"0b6f2c1e-4a7d-4e0b-9c55-3f1d2e8a7b90 "})", R"({"p_id":7})", R"({"p_id":null})",
        R"({"p_id":["0b6f2c1e-4a7d-4e0b-9c55-3f1d2e8a7b90"]})", R"({"p_id":"' or 1=1 --"})"}) {
    EXPECT_EQ(look_body(body), kNotFound) << body;
  }
}

TEST_F(BackendLookup, BadCallsAnswerAsTheRestInterfaceDoes) {
  struct Case {
    const char* body;
    int status;
    const char* code;
  } cases[] = {
      {R"({})", 404, "PGRST202"},
      {R"({"p_id":"x","otro":1})", 404, "PGRST202"},
      {"not json", 400, "PGRST102"},
      {"[1]", 400, "PGRST102"},
  };
  for (const Case& c : cases) {
    auto r = call(c.body, b.key());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.body;
    EXPECT_EQ(json::parse(r->body)["code"], c.code) << c.body;
  }
  auto no_key = b.client()->Post("/rest/v1/rpc/consultar_paquete", json{{"p_id", kId}}.dump(),
                                 "application/json");
  ASSERT_TRUE(no_key);
  // Without the project key the call is refused with 401.
  EXPECT_EQ(no_key->status, 401);
  auto bad_token = call(json{{"p_id", kId}}.dump(), "a.b.c");
  ASSERT_TRUE(bad_token);
  // A malformed bearer is refused with 401, though a valid look-up needs no user at all.
  EXPECT_EQ(bad_token->status, 401);
}

}  // namespace
}  // namespace velquin
