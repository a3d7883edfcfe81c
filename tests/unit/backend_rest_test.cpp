// The local backend's database endpoints (table archivos_seguros), over real HTTP.

#include "local_backend_fixture.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace velquin {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using test::LocalBackendFixture;

// Lowercase form of the id. DefaultsAndNormalisedValues inserts it in capitals and expects this
// form stored.
constexpr const char* kId = "0b6f2c1e-4a7d-4e0b-9c55-3f1d2e8a7b90";

// ordered_json keeps key order, so comparing with stored rows also checks that columns keep their
// order. The row fills every column, with microsecond timestamps.
ojson row(const std::string& id = kId) {
  return ojson{{"id", id},
               {"tamano_bytes", 328},
               {"creado_en", "2025-03-01T10:15:30.123456+00:00"},
               {"expira_en", "2025-03-01T11:15:30.123456+00:00"},
               {"descargas_actuales", 0},
               {"limite_descargas", 1},
               {"estado", "activo"}};
}

// Parses without throwing, giving a discarded value for non-JSON. It dereferences r, so call it
// only on a result already checked.
json body_of(const httplib::Result& r) { return json::parse(r->body, nullptr, false); }

class BackendRest : public ::testing::Test {
 protected:
  LocalBackendFixture b;
  Sesion ana = b.create_confirmed_user("ana@example.com", "secreto123");

  // What the official JS client sends for from('archivos_seguros').insert(row).
  httplib::Result insert(const std::string& body, const std::string& bearer,
                         const std::string& table = "archivos_seguros",
                         const httplib::Headers& extra = {}) {
    // httplib::Headers is a multimap, so extra headers are added beside these rather than
    // replacing them.
    httplib::Headers h{{"apikey", b.key()},
                       {"Authorization", "Bearer " + bearer},
                       {"Content-Profile", "public"},
                       {"X-Client-Info", "supabase-js/2.109.0; runtime=node"}};
    h.insert(extra.begin(), extra.end());
    return b.client()->Post("/rest/v1/" + table, h, body, "application/json");
  }

  // Reads use Accept-Profile where writes use Content-Profile, as the JS client sends them.
  httplib::Result select(const std::string& query, const std::string& bearer) {
    return b.client()->Get(
        "/rest/v1/archivos_seguros?" + query,
        {{"apikey", b.key()}, {"Authorization", "Bearer " + bearer}, {"Accept-Profile", "public"}});
  }
};

TEST_F(BackendRest, InsertAsTheJsClientSendsItAndNoCallerReadsItBack) {
  auto r = insert(row().dump(), ana.access_token);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201) << r->body;
  // Without a Prefer header asking for the row back, a created row answers 201 with an empty body;
  // the next line confirms none was sent.
  EXPECT_TRUE(r->body.empty());
  EXPECT_FALSE(b->requests().back().header("Prefer"));

  // Equality with row() compares keys, order and JSON types, so "tamano_bytes" must still be an
  // integer, not a string or float.
  const auto rows = b->rows("archivos_seguros");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], row());  // same keys, same order, integers still integers
  EXPECT_TRUE(rows[0]["tamano_bytes"].is_number_integer());

  // No read policy: the uploader and the key alone both see no rows, without an error, while a
  // malformed query is still refused in the database's words.
  for (const std::string& bearer : {ana.access_token, b.key()}) {
    for (const std::string& query :
         {std::string("select=*&id=eq.") + kId, std::string("select=id,estado&estado=eq.activo"),
          std::string("select=*")}) {
      SCOPED_TRACE(query);
      auto read = select(query, bearer);
      ASSERT_TRUE(read);
      EXPECT_EQ(read->status, 200);
      EXPECT_EQ(read->body, "[]");
    }
  }
  // A filter value that is not a UUID is rejected like a bad literal, code 22P02, even though
  // reads return no rows.
  auto bad = select("select=*&id=eq.no-es-uuid", ana.access_token);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(body_of(bad)["code"], "22P02");
}

// Traced: the capital id is stored lowercase; "28" becomes 28; 12:15:30+02:00 becomes
// 10:15:30+00:00; ".500Z" becomes ".5+00:00", with trailing zeros dropped. Missing columns take 0,
// 1 and "activo".
TEST_F(BackendRest, DefaultsAndNormalisedValues) {
  ojson r{{"id", "0B6F2C1E-4A7D-4E0B-9C55-3F1D2E8A7B90"},
          {"tamano_bytes", "28"},
          {"creado_en", "2025-03-01T12:15:30+02:00"},
          {"expira_en", "2025-03-01T10:15:30.500Z"}};
  auto ins = insert(r.dump(), ana.access_token);
  ASSERT_TRUE(ins);
  ASSERT_EQ(ins->status, 201) << ins->body;
  const ojson expected{{"id", kId},
                       {"tamano_bytes", 28},
                       {"creado_en", "2025-03-01T10:15:30+00:00"},
                       {"expira_en", "2025-03-01T10:15:30.5+00:00"},
                       {"descargas_actuales", 0},
                       {"limite_descargas", 1},
                       {"estado", "activo"}};
  EXPECT_EQ(b->rows("archivos_seguros").at(0), expected);
}

TEST_F(BackendRest, RefusalsWithPostgrestBodies) {
  // The seeded row makes the "duplicate id" case collide with kId.
  ASSERT_EQ(insert(row().dump(), ana.access_token)->status, 201);
  // Each helper uses its own id, so only the changed or removed field can cause the refusal, never
  // a duplicate key.
  auto with = [](const char* key, const json& value) {
    ojson r = row("1c2d3e4f-0000-4000-8000-000000000001");
    r[key] = value;
    return r.dump();
  };
  auto without = [](const char* key) {
    ojson r = row("1c2d3e4f-0000-4000-8000-000000000002");
    r.erase(key);
    return r.dump();
  };
  // A token for the first user, minted with -1 so that it is already past, as the "expired token"
  // case relies on.
  const std::string expired = b->mint_access_token(b->users()[0].id, -1);
  struct Case {
    const char* what;
    std::string body;
    std::string bearer;
    int status;
    const char* code;
    const char* message;
  };
  const std::string token = ana.access_token;
  // 3000000000 is above 2147483647, the integer maximum, hence 22003. The fraction 1.5 is quoted
  // as text in the bigint message. The key alone is refused with 401 here, not the 403 of injected
  // refusals.
  const std::vector<Case> cases = {
      {"key only (anon)", row("1c2d3e4f-0000-4000-8000-00000000000a").dump(), b.key(), 401, "42501",
       "new row violates row-level security policy for table \"archivos_seguros\""},
      {"duplicate id", row().dump(), token, 409, "23505",
       "duplicate key value violates unique constraint \"archivos_seguros_pkey\""},
      {"id not a uuid", with("id", "paquete-1"), token, 400, "22P02",
       "invalid input syntax for type uuid: \"paquete-1\""},
      {"size as words", with("tamano_bytes", "mucho"), token, 400, "22P02",
       "invalid input syntax for type bigint: \"mucho\""},
      {"size with a fraction", with("tamano_bytes", 1.5), token, 400, "22P02",
       "invalid input syntax for type bigint: \"1.5\""},
      {"counter out of range", with("limite_descargas", 3000000000LL), token, 400, "22003",
       "value \"3000000000\" is out of range for type integer"},
      {"not a time", with("creado_en", "ayer"), token, 400, "22007",
       "invalid input syntax for type timestamp with time zone: \"ayer\""},
      {"null size", with("tamano_bytes", nullptr), token, 400, "23502",
       "null value in column \"tamano_bytes\" of relation \"archivos_seguros\" violates "
       "not-null constraint"},
      {"size left out", without("tamano_bytes"), token, 400, "23502",
       "null value in column \"tamano_bytes\" of relation \"archivos_seguros\" violates "
       "not-null constraint"},
      {"unknown column", with("nombre_archivo", "x.pdf"), token, 400, "PGRST204",
       "Could not find the 'nombre_archivo' column of 'archivos_seguros' in the schema cache"},
      {"not JSON", "{", token, 400, "PGRST102", "Empty or invalid json"},
      {"empty body", "", token, 400, "PGRST102", "Empty or invalid json"},
      {"malformed token", row().dump(), "abc", 401, "PGRST301", "Expected 3 parts in JWT; got 1"},
      {"expired token", row().dump(), expired, 401, "PGRST303", "JWT expired"},
  };
  // Every refusal must carry code, message, details and hint, and each 401 must also send
  // WWW-Authenticate.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = insert(c.body, c.bearer);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    const json e = body_of(r);
    EXPECT_EQ(e["code"], c.code);
    EXPECT_EQ(e["message"], c.message);
    EXPECT_TRUE(e.contains("details"));
    EXPECT_TRUE(e.contains("hint"));
    if (c.status == 401) {
      EXPECT_TRUE(r->has_header("WWW-Authenticate"));
    }
  }
  // None of the refused inserts stored a row, so only the seeded one remains.
  EXPECT_EQ(b->rows("archivos_seguros").size(), 1u);

  // An unknown table is a 404 with PGRST205, not a row-level refusal.
  auto table = insert(row().dump(), token, "otra_tabla");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->status, 404);
  EXPECT_EQ(body_of(table)["code"], "PGRST205");
}

TEST_F(BackendRest, InjectedRowLevelSecurityRefusals) {
  // The next two inserts are refused with 403/42501 whatever their content. The third goes
  // through, which shows the count is consumed.
  b->refuse_next_inserts(2);
  for (int i = 0; i < 2; ++i) {
    auto r = insert(row().dump(), ana.access_token);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(body_of(r)["code"], "42501");
  }
  EXPECT_TRUE(b->rows("archivos_seguros").empty());
  EXPECT_EQ(insert(row().dump(), ana.access_token)->status, 201);
}

TEST(BackendRestAnon, ProjectsThatLetAnonWrite) {
  // With anon writes allowed, the project key as bearer can both insert a row and upload the
  // object that the default configuration refuses.
  LocalBackendFixture b(LocalBackendFixture::Config{.allow_anon_writes = true});
  httplib::Headers h{{"apikey", b.key()}, {"Authorization", "Bearer " + b.key()}};
  auto r = b.client()->Post("/rest/v1/archivos_seguros", h, row().dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  auto up = b.client()->Post(std::string("/storage/v1/object/archivos-cifrados/") + kId, h, "bytes",
                             "application/octet-stream");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->status, 200);
}

}  // namespace
}  // namespace velquin
