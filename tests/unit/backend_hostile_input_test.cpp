// The velquin-backend program under requests built to kill it or slip past its checks: values
// nested far deeper than any client sends, ambiguous body framing, tokens that are not quite
// its own, keys with a NUL byte, timestamps outside what it reads back, and the memory that
// finished resumable uploads keep.

#include "backend_command.h"
#include "backend_crypto.h"
#include "base/base64.h"
#include "service_names.h"
#include "test_util.h"
#include "timestamp.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace velquin {
namespace {

using json = nlohmann::json;
using test::BackendCommand;
using test::RawConnection;
using test::request_head;
using test::status_of;

using test::kBucket;

// AddressSanitizer keeps freed memory aside for a while, so resident memory says nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
// The memory test enforces its bound only when this is false.
constexpr bool kSanitized = false;
#endif

// `levels` arrays (or {"a": ...} objects) around `inner`.
std::string nested(std::size_t levels, bool objects, const std::string& inner) {
  std::string s;
  // Six bytes per level cover the longest opener, {"a": at five characters, plus its closing
  // brace. 100,000 levels come to about 600 KB.
  s.reserve(levels * 6 + inner.size());
  // For example, nested(2, false, "1") is [[1]] and nested(1, true, "1") is {"a":1}.
  for (std::size_t i = 0; i < levels; ++i) s += objects ? R"({"a":)" : "[";
  s += inner;
  for (std::size_t i = 0; i < levels; ++i) s += objects ? '}' : ']';
  return s;
}

// Signs up over HTTP; the user's id and access token.
std::pair<std::string, std::string> sign_up(int port, const std::string& key,
                                            const std::string& email) {
  // Talks to the separately started process over loopback, with no version header.
  httplib::Client c("127.0.0.1", port);
  auto r = c.Post("/auth/v1/signup", {{"apikey", key}},
                  json{{"email", email}, {"password", "secreto123"}}.dump(), "application/json");
  // Any failure returns an empty pair, which callers catch by checking that the token is empty.
  if (!r || r->status != 200) return {};
  const json j = json::parse(r->body);
  return {j["user"]["id"], j["access_token"]};
}

// ------------------------------------------------------------------------- nesting

TEST(BackendHostileInput, DeeplyNestedJsonIsRefusedAndTheProcessLives) {
  // Runs the built program as its own process, so a crash shows up as a dead process instead of
  // ending the test run.
  BackendCommand server;
  ASSERT_TRUE(server.ok()) << "velquin-backend not built or did not start";
  const auto [user_id, token] = sign_up(server.port(), server.key(), "ana@example.com");
  ASSERT_FALSE(token.empty());
  (void)user_id;
  httplib::Client c("127.0.0.1", server.port());
  // A long read timeout leaves room for the server to take in and refuse a body of about 600 KB.
  c.set_read_timeout(30, 0);

  // Each body's nesting counts its outer object as the first level: `levels` + 1 in all.
  struct Case {
    const char* what;
    std::string path;
    bool as_user;
    std::string before, after;
    bool objects;
    // deep_status and deep_says: the status and a text that the refusal of a 100,000-deep value
    // must carry.
    int deep_status;
    const char* deep_says;  // in the refusal of a value 100,000 deep
    int limit_status;       // a value exactly at the 64-level limit
    const char* limit_says;
  };
  // Too deep, every body is refused at parsing. At the limit the body parses and the field's own
  // check decides. A nested array is no integer or UUID (22P02), the look-up still answers 200 not
  // found, sign-up accepts nested data, a removal answers [], and a refresh names refresh_token.
  const std::vector<Case> cases = {
      {"an insert's column", "/rest/v1/archivos_seguros", true,
       R"({"id":"0b6f2c1e-4a7d-4e0b-9c55-3f1d2e8a7b90","tamano_bytes":)", "}", false, 400,
       "PGRST102", 400, "22P02"},
      {"the claim's p_id", "/rest/v1/rpc/reclamar_paquete", false, R"({"p_id":)", "}", false, 400,
       "PGRST102", 400, "22P02"},
      {"the look-up's p_id", "/rest/v1/rpc/consultar_paquete", false, R"({"p_id":)", "}", false,
       400, "PGRST102", 200, "encontrado"},
      {"a revoke's p_id", "/rest/v1/rpc/revocar_paquete", true, R"({"p_id":)", "}", false, 400,
       "PGRST102", 400, "22P02"},
      {"the owner's list of IDs", "/rest/v1/rpc/estado_mis_paquetes", true, R"({"p_ids":)", "}",
       false, 400, "PGRST102", 400, "22P02"},
      {"sign-up's data", "/auth/v1/signup", false,
       R"({"email":"deep@example.com","password":"secreto123","data":)", "}", true, 400, "bad_json",
       200, "access_token"},
      {"a removal's prefixes", std::string("/storage/v1/object/") + kBucket, true,
       R"({"prefixes":)", "}", false, 400, "prefixes", 200, "[]"},
      {"a refresh token", "/auth/v1/token?grant_type=refresh_token", false, R"({"refresh_token":)",
       "}", false, 400, "Could not parse", 400, "refresh_token"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const httplib::Headers h{{"apikey", server.key()},
                             {"Authorization", "Bearer " + (k.as_user ? token : server.key())}};
    // Removals under /storage/ go out as DELETE with a body, and every other call as POST.
    auto send = [&](std::size_t levels) {
      const std::string body = k.before + nested(levels, k.objects, "1") + k.after;
      return k.path.find("/storage/") != std::string::npos
                 ? c.Delete(k.path, h, body, "application/json")
                 : c.Post(k.path, h, body, "application/json");
    };
    auto deep = send(100000);
    ASSERT_TRUE(deep) << "no answer; the process " << server.how_it_ended();
    EXPECT_EQ(deep->status, k.deep_status) << deep->body.substr(0, 300);
    EXPECT_NE(deep->body.find(k.deep_says), std::string::npos) << deep->body.substr(0, 300);
    // 63 levels inside the outer object make 64, exactly the limit.
    auto at_limit = send(63);
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->status, k.limit_status) << at_limit->body.substr(0, 300);
    EXPECT_NE(at_limit->body.find(k.limit_says), std::string::npos)
        << at_limit->body.substr(0, 300);
    // After each case, the process must still be running.
    ASSERT_TRUE(server.alive()) << server.how_it_ended();
  }

  // What a page of another origin can send without a preflight: text/plain, the key in the
  // query string.
  const std::string deep_claim = R"({"p_id":)" + nested(100000, false, "1") + "}";
  // The key travels in the query and the body is text/plain. It must still be parsed and refused
  // with 400, whatever the content type.
  auto simple = c.Post("/rest/v1/rpc/reclamar_paquete?apikey=" + server.key(), deep_claim,
                       "text/plain;charset=UTF-8");
  ASSERT_TRUE(simple) << server.how_it_ended();
  EXPECT_EQ(simple->status, 400);
  // A token whose payload nests deeply is refused as a malformed one.
  const std::string deep_token = base64url_encode(std::string(R"({"alg":"HS256"})")) + "." +
                                 base64url_encode(nested(3000, false, "1")) + ".c2ln";
  // The payload segment nests 3,000 deep and the signature segment is not the server's. It must be
  // refused with 403 like any bad token.
  auto user =
      c.Get("/auth/v1/user", {{"apikey", server.key()}, {"Authorization", "Bearer " + deep_token}});
  ASSERT_TRUE(user);
  EXPECT_EQ(user->status, 403);
  EXPECT_TRUE(server.alive()) << server.how_it_ended();
  // terminate returns the exit status, and 0 means the process shut down normally.
  EXPECT_EQ(server.terminate(), 0);
}

// ------------------------------------------------------------------------- framing, keys

TEST(BackendHostileInput, AmbiguousFramingAndKeysWithANulAreRefused) {
  BackendCommand server;
  ASSERT_TRUE(server.ok());
  const auto [user_id, token] = sign_up(server.port(), server.key(), "ana@example.com");
  ASSERT_FALSE(token.empty());
  (void)user_id;
  // Raw header lines for request_head, which builds the request bytes without an HTTP library
  // adjusting them.
  const std::string key = "apikey: " + server.key();
  const std::string auth = "Authorization: Bearer " + token;
  const std::string upload = std::string("/storage/v1/object/") + kBucket + "/framed";
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const std::string signup = R"({"email":"otra@example.com","password":"secreto123"})";
  // Conflicting or listed Content-Length values, or a length beside chunked, give 400. Chunked
  // combined with identity or named twice gives 501. A body without any length on an upload or a
  // resumable PATCH gives 411. A NUL in the key header, the query (%00) or the token gives 401.
  const std::vector<Case> cases = {
      {"two different lengths",
       request_head(
           "POST", "/auth/v1/signup",
           {key, "Content-Length: " + std::to_string(signup.size()), "Content-Length: 2"}) +
           signup,
       400},
      {"a list of lengths",
       request_head("POST", "/auth/v1/signup", {key, "Content-Length: 2, 2"}) + "{}", 400},
      {"a length beside chunked",
       request_head("POST", upload,
                    {key, auth, "Content-Length: 5", "Transfer-Encoding: chunked"}) +
           "5\r\nabcde\r\n0\r\n\r\n",
       400},
      {"chunked, identity",
       request_head("POST", upload, {key, auth, "Transfer-Encoding: chunked, identity"}) +
           "5\r\nabcde\r\n0\r\n\r\n",
       501},
      {"chunked named twice",
       request_head("POST", upload,
                    {key, auth, "Transfer-Encoding: chunked", "Transfer-Encoding: chunked"}) +
           "5\r\nabcde\r\n0\r\n\r\n",
       501},
      {"an upload without a length", request_head("POST", upload, {key, auth}) + "abcde", 411},
      {"a resumable chunk without a length",
       request_head("PATCH", "/storage/v1/upload/resumable/abc",
                    {key, auth, "Tus-Resumable: 1.0.0", "Upload-Offset: 0"}) +
           "abcde",
       411},
      {"a key with a NUL in the header",
       request_head("GET", "/auth/v1/health", {key + std::string(1, '\0') + "x"}), 401},
      {"a key with a NUL in the query",
       request_head("GET", "/auth/v1/health?apikey=" + server.key() + "%00x", {}), 401},
      {"a token with a NUL",
       request_head("GET", "/rest/v1/archivos_seguros", {key, auth + std::string(1, '\0') + "x"}),
       401},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case gets its own raw connection, so a request framed wrongly cannot affect the next
    // one.
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.send(k.request));
    // The connection stays open: a body sent without a length would be read until its end.
    const std::string reply = conn.receive(std::chrono::seconds(10));
    EXPECT_EQ(status_of(reply), k.status) << reply.substr(0, 300);
  }
  {
    // Where a request of unknown framing ends is unknown: what follows it is not served.
    RawConnection conn(server.port());
    // Two requests pipelined on one connection, the first with a transfer coding the server does
    // not support.
    ASSERT_TRUE(conn.send(request_head("GET", "/auth/v1/health", {key, "Transfer-Encoding: gzip"}) +
                          request_head("GET", "/auth/v1/health", {key})));
    const std::string replies = conn.receive(std::chrono::seconds(3), 2);
    EXPECT_EQ(status_of(replies), 501);
    // Only the 501 for the first request comes back, and the second request is never answered.
    EXPECT_EQ(test::count_replies(replies), 1) << replies;
  }
  httplib::Client c("127.0.0.1", server.port());
  auto stored = c.Get(upload, {{"apikey", server.key()}, {"Authorization", "Bearer " + token}});
  ASSERT_TRUE(stored);
  // None of the refused uploads left an object under that name.
  EXPECT_EQ(stored->status, 400) << "an object was stored from a refused body";
  EXPECT_TRUE(server.alive()) << server.how_it_ended();
}

// ------------------------------------------------------------------------- tokens

TEST(BackendHostileInput, TokensSignedRightButNotIssuedAsSuchAreRefused) {
  BackendCommand server;
  ASSERT_TRUE(server.ok());
  const auto [user_id, token] = sign_up(server.port(), server.key(), "ana@example.com");
  ASSERT_FALSE(token.empty());
  (void)user_id;
  // The server's own signing secret, read from its data directory. Tokens signed with it pass the
  // signature check, so only their claims decide.
  const std::string secret = test::read_file((server.data_dir() / "jwt_secret").string());
  // The current Unix time in seconds, for the nbf cases.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  // The claims of the token the server issued, signed again with changes.
  const auto first_dot = token.find('.');
  // The payload segment lies between the first and the last dot of the issued token.
  const auto payload =
      base64url_decode(token.substr(first_dot + 1, token.rfind('.') - first_dot - 1));
  ASSERT_TRUE(payload);
  const json good = json::parse(std::string(payload->begin(), payload->end()));
  // A copy of the issued claims with one claim replaced; without below removes one instead.
  auto with = [&](const char* key, const json& value) {
    json c = good;
    c[key] = value;
    return c;
  };
  auto without = [&](const char* key) {
    json c = good;
    c.erase(key);
    return c;
  };
  struct Case {
    const char* what;
    json claims;
    bool accepted;
  };
  // aud must be "authenticated" or contain it in an array, and a number or a missing aud is
  // refused. exp must be present and numeric. An nbf an hour ahead is refused, while one a minute
  // past is accepted.
  const std::vector<Case> cases = {
      {"as issued", good, true},
      {"audience among several", with("aud", json::array({"otro", "authenticated"})), true},
      {"another audience", with("aud", "otro"), false},
      {"audience not a text", with("aud", 5), false},
      {"no audience", without("aud"), false},
      {"no expiry", without("exp"), false},
      {"expiry not a number", with("exp", "mañana"), false},
      {"not valid for another hour", with("nbf", now + 3600), false},
      {"valid since a minute ago", with("nbf", now - 60), true},
  };
  httplib::Client c("127.0.0.1", server.port());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string t = backend::sign_jwt(k.claims, secret);
    const httplib::Headers h{{"apikey", server.key()}, {"Authorization", "Bearer " + t}};
    // Every token is tried on two services. A refused token gives 403 from auth and 401 from rest.
    auto user = c.Get("/auth/v1/user", h);
    auto rows = c.Get("/rest/v1/archivos_seguros?select=id", h);
    ASSERT_TRUE(user && rows);
    EXPECT_EQ(user->status, k.accepted ? 200 : 403) << user->body;
    EXPECT_EQ(rows->status, k.accepted ? 200 : 401) << rows->body;
  }
  EXPECT_EQ(server.terminate(), 0);
}

// ------------------------------------------------------------------------- timestamps

TEST(BackendHostileInput, TimestampsOutsideWhatReadsBackAreRefused) {
  // Found by fuzz_timestamp: year 0 moved by its zone was stored as a year the reading refuses,
  // and the claim then granted that long-expired package.
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  // The conversion must stay within years 0001 to 9999 after the zone is applied.
  // 0001-01-01T00:30+01:00 is 0000-12-31T23:30 in UTC, and 9999-12-31T23:30-01:00 is
  // 10000-01-01T00:30, so both are refused. The exact bounds given in UTC pass and come back
  // written with +00:00.
  const std::vector<Case> cases = {
      {"0000-01-01T00:00:00+01:00", std::nullopt},
      {"0000-06-01", std::nullopt},
      {"0001-01-01T00:30:00+01:00", std::nullopt},
      {"9999-12-31T23:30:00-01:00", std::nullopt},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00+00:00"},
      {"9999-12-31T23:59:59.999999Z", "9999-12-31T23:59:59.999999+00:00"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.in);
    EXPECT_EQ(backend::normalize_timestamp(k.in), k.out);
  }

  BackendCommand server;
  ASSERT_TRUE(server.ok());
  const auto [user_id, token] = sign_up(server.port(), server.key(), "ana@example.com");
  ASSERT_FALSE(token.empty());
  (void)user_id;
  httplib::Client c("127.0.0.1", server.port());
  const httplib::Headers h{{"apikey", server.key()}, {"Authorization", "Bearer " + token}};
  const std::string id = "0b6f2c1e-4a7d-4e0b-9c55-3f1d2e8a7b90";
  // An insert whose expiry falls outside the range is refused with 22007, and no row is written.
  auto insert = c.Post("/rest/v1/archivos_seguros", h,
                       json{{"id", id},
                            {"tamano_bytes", 28},
                            {"creado_en", "2025-03-01T10:15:30Z"},
                            {"expira_en", "0000-01-01T00:00:00+01:00"}}
                           .dump(),
                       "application/json");
  ASSERT_TRUE(insert);
  EXPECT_EQ(insert->status, 400);
  EXPECT_EQ(json::parse(insert->body)["code"], "22007");
  // %2B keeps the '+' of the offset, which would otherwise decode as a space in a query string.
  // The out-of-range filter value gets a 400.
  auto filter = c.Get("/rest/v1/archivos_seguros?expira_en=lt.0000-01-01T00:00:00%2B01:00", h);
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->status, 400);
  // The claim is made anonymously for the ID whose insert was refused, and it is not granted.
  auto claim = c.Post("/rest/v1/rpc/reclamar_paquete",
                      {{"apikey", server.key()}, {"Authorization", "Bearer " + server.key()}},
                      json{{"p_id", id}}.dump(), "application/json");
  ASSERT_TRUE(claim);
  EXPECT_EQ(json::parse(claim->body)["permitido"], false);
  EXPECT_EQ(server.terminate(), 0);
}

// ------------------------------------------------------------------------- memory

TEST(BackendHostileInput, FinishedResumableUploadsAreNotKeptInMemory) {
  BackendCommand server;
  ASSERT_TRUE(server.ok());
  const auto [user_id, token] = sign_up(server.port(), server.key(), "ana@example.com");
  ASSERT_FALSE(token.empty());
  (void)user_id;
  httplib::Client c("127.0.0.1", server.port());
  // One kept-alive connection carries all the uploads.
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);  // head and body go out as two writes
  // Counts across both rounds, so every upload gets a new name: r0, r1 and so on.
  int created = 0;
  auto upload_many = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const std::string name = "r" + std::to_string(created++);
      // The creation request carries the whole one-byte upload: a 201 with Upload-Offset 1 means
      // it finished in one call. The metadata is comma-separated key and base64-value pairs naming
      // the bucket and the object.
      auto r = c.Post("/storage/v1/upload/resumable",
                      {{"apikey", server.key()},
                       {"Authorization", "Bearer " + token},
                       {"Tus-Resumable", "1.0.0"},
                       {"Upload-Length", "1"},
                       {"Upload-Metadata", "bucketName " + base64_encode(std::string(kBucket)) +
                                               ",objectName " + base64_encode(name)}},
                      "x", "application/offset+octet-stream");
      if (!r || r->status != 201 || r->get_header_value("Upload-Offset") != "1") {
        ADD_FAILURE() << "upload " << name << ": " << (r ? std::to_string(r->status) : "no reply")
                      << " " << (r ? r->body : httplib::to_string(r.error()));
        return false;
      }
    }
    return true;
  };
  // A first round settles what grows to a bound of its own: an allocator arena for each of the
  // server's workers (a connection takes 100 requests, so 10,000 go through every worker) and
  // the database's page cache.
  ASSERT_TRUE(upload_many(kSanitized ? 300 : 10000));
  // Resident memory of the server process in KiB, read after the warm-up round.
  const long before = server.rss_kib();
  const int measured = kSanitized ? 300 : 5000;
  ASSERT_TRUE(upload_many(measured));
  const long after = server.rss_kib();
  std::printf(
      "resident memory around %d finished resumable uploads: %ld KiB before, %ld KiB "
      "after (%+ld KiB)\n",
      measured, before, after, after - before);
  if (!kSanitized) {
    // 4 MiB over 5,000 uploads allows about 0.8 KiB of growth per finished upload.
    EXPECT_LT(after - before, 4 * 1024);
  }
  EXPECT_EQ(server.terminate(), 0);
}

}  // namespace
}  // namespace velquin
