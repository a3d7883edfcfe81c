// Who may do what with the packages' rows and objects on the local backend: every line of
// tests/sql/row_rules.csv (role, operation, outcome), the same table that tests/sql checks
// against the hosted schema on PostgreSQL, tried over HTTP as a client in that role would.
//   allowed: the operation takes effect (or sees what it asks for)
//   refused: the service answers with an error
//   hidden:  no error, but nothing is seen or changed

#include "local_backend_fixture.h"
#include "service_names.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velquin {
namespace {

using json = nlohmann::json;
using test::LocalBackendFixture;

using test::kBucket;
using test::kTable;

struct Rule {
  std::string role, operation, outcome;
};

std::vector<Rule> read_rules() {
  std::istringstream in(test::read_file(VELQUIN_ROW_RULES));
  std::vector<Rule> rules;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto a = line.find(',');
    const auto b = line.find(',', a + 1);
    rules.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
  }
  return rules;
}

json package_row(const std::string& id) {
  return json{{"id", id},
              {"tamano_bytes", 28},
              {"creado_en", "2025-03-01T10:15:30Z"},
              {"expira_en", "2999-01-01T00:00:00Z"},
              {"limite_descargas", 100}};
}

TEST(BackendRowRules, EachRoleMayDoWhatTheHostedRulesLetItDo) {
  const std::vector<Rule> rules = read_rules();
  ASSERT_FALSE(rules.empty());
  LocalBackendFixture b;
  // The packages and objects belong to ana; the signed-in role below is bea.
  Sesion ana = b.create_confirmed_user("ana@example.com", "secreto123");
  Sesion bea = b.create_confirmed_user("bea@example.com", "secreto123");
  auto c = b.client();
  auto as = [&](const std::string& bearer) {
    return httplib::Headers{{"apikey", b.key()}, {"Authorization", "Bearer " + bearer}};
  };
  // One package per operation, so that none sees what another did.
  std::map<std::string, std::string> package;
  int n = 0;
  for (const auto& r : rules) {
    if (package.count(r.operation)) continue;
    char id[64];
    std::snprintf(id, sizeof id, "0b6f2c1e-4a7d-4e0b-9c55-%012d", ++n);
    package[r.operation] = id;
    ASSERT_EQ(c->Post("/rest/v1/archivos_seguros", as(ana.access_token), package_row(id).dump(),
                      "application/json")
                  ->status,
              201);
    ASSERT_EQ(c->Post(std::string("/storage/v1/object/") + kBucket + "/" + id, as(ana.access_token),
                      "sealed", "application/octet-stream")
                  ->status,
              200);
  }
  auto row_of = [&](const std::string& id) -> std::optional<json> {
    for (const auto& r : b->rows(kTable)) {
      if (r["id"] == id) return json(r);
    }
    return std::nullopt;
  };

  auto attempt = [&](const Rule& r) -> std::string {
    const std::string id = package.at(r.operation);
    const httplib::Headers h = as(r.role == "authenticated" ? bea.access_token : b.key());
    const std::string filter = "/rest/v1/archivos_seguros?id=eq." + id;
    const auto before = row_of(id);
    const std::size_t rows_before = b->rows(kTable).size();
    auto changed = [&](const httplib::Result& res) {
      if (!res || res->status >= 300) return std::string("refused");
      return row_of(id) != before ? std::string("allowed") : std::string("hidden");
    };
    if (r.operation == "select") {
      auto res = c->Get("/rest/v1/archivos_seguros?select=*", h);
      if (!res || res->status != 200) return "refused";
      return json::parse(res->body).empty() ? "hidden" : "allowed";
    }
    if (r.operation == "insert" || r.operation == "insert_returning") {
      httplib::Headers hh = h;
      if (r.operation == "insert_returning") hh.emplace("Prefer", "return=representation");
      char fresh[64];
      std::snprintf(fresh, sizeof fresh, "1c2d3e4f-0000-4000-8000-%012d", ++n);
      auto res =
          c->Post("/rest/v1/archivos_seguros", hh, package_row(fresh).dump(), "application/json");
      if (!res || res->status >= 300) {
        EXPECT_EQ(b->rows(kTable).size(), rows_before) << "a refused insert wrote";
        return "refused";
      }
      return b->rows(kTable).size() > rows_before ? "allowed" : "hidden";
    }
    if (r.operation == "update") {
      return changed(c->Patch(filter, h, R"({"limite_descargas":5})", "application/json"));
    }
    if (r.operation == "delete") return changed(c->Delete(filter, h));
    if (r.operation == "claim") {
      auto res = c->Post("/rest/v1/rpc/reclamar_paquete", h, json{{"p_id", id}}.dump(),
                         "application/json");
      if (!res || res->status != 200) return "refused";
      return json::parse(res->body)["permitido"] == true ? "allowed" : "hidden";
    }
    if (r.operation == "read_object_unclaimed" || r.operation == "read_object_claimed") {
      if (r.operation == "read_object_claimed") {
        // The claim is the recipient's, made with the key; only its effect counts here.
        auto claim = c->Post("/rest/v1/rpc/reclamar_paquete", as(b.key()),
                             json{{"p_id", id}}.dump(), "application/json");
        EXPECT_TRUE(claim && claim->status == 200);
      }
      auto res = c->Get(std::string("/storage/v1/object/authenticated/") + kBucket + "/" + id, h);
      if (!res) return "refused";
      if (res->status == 200) return "allowed";
      // Storage answers an object hidden by row-level security as one that is not there.
      const json e = json::parse(res->body, nullptr, false);
      return e.is_object() && e.value("statusCode", "") == "404" ? "hidden" : "refused";
    }
    ADD_FAILURE() << "unknown operation " << r.operation;
    return "";
  };

  for (const auto& r : rules) {
    SCOPED_TRACE(r.role + " " + r.operation);
    EXPECT_EQ(attempt(r), r.outcome);
  }
}

}  // namespace
}  // namespace velquin
