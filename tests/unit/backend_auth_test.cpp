// The local backend's authentication endpoints and the project key check, over real HTTP.

#include "base/base64.h"
#include "base/loopback.h"
#include "local_backend_fixture.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace velquin {
namespace {

using json = nlohmann::json;
using test::LocalBackendFixture;

// API version sent on versioned calls and expected back on every versioned reply. Whether a
// request names it decides which of the two error body forms the backend uses.
constexpr const char* kVersion = "2024-01-01";

// Headers as the official JS client sends them on auth calls.
httplib::Headers js_headers(const LocalBackendFixture& b, bool versioned = true) {
  // The project key goes in both apikey and the Bearer token, as a client sends before it has a
  // session. Calls that need a user replace the Bearer with that user's access token.
  httplib::Headers h{{"apikey", b.key()},
                     {"Authorization", "Bearer " + b.key()},
                     {"X-Client-Info", "supabase-js/2.109.0; runtime=node"}};
  // Leaving the version header out gets errors in the legacy form: a numeric code, error_code and
  // msg instead of code and message.
  if (versioned) h.emplace("X-Supabase-Api-Version", kVersion);
  return h;
}

// Parses with exceptions off, so a body that is not JSON becomes a discarded value and the
// comparisons on it fail as ordinary expectations. The result is dereferenced, so callers assert
// it first.
json body_of(const httplib::Result& r) { return json::parse(r->body, nullptr, false); }

// Reads the payload of an "h.p.s" token without checking its signature. a is the first dot, b the
// second, and the b - a - 1 characters between them are base64url-decoded and parsed.
json claims_of(const std::string& jwt) {
  const auto a = jwt.find('.');
  const auto b = jwt.find('.', a + 1);
  return json::parse(*base64url_decode(jwt.substr(a + 1, b - a - 1)));
}

// versioned selects the error form the reply will use, as in js_headers.
httplib::Result sign_up(LocalBackendFixture& b, const json& body, bool versioned = true) {
  return b.client()->Post("/auth/v1/signup", js_headers(b, versioned), body.dump(),
                          "application/json");
}

// The body of the password grant, including the empty gotrue_meta_security object a JS client
// adds.
httplib::Result sign_in(LocalBackendFixture& b, const std::string& email,
                        const std::string& password) {
  return b.client()->Post(
      "/auth/v1/token?grant_type=password", js_headers(b),
      json{{"email", email}, {"password", password}, {"gotrue_meta_security", json::object()}}
          .dump(),
      "application/json");
}

TEST(BackendAuth, SignUpAsTheJsClientSendsItReturnsASession) {
  LocalBackendFixture b;
  // The mixed-case address and the null code_challenge fields are sent as a client sends them. The
  // checks below expect the address stored and returned in lower case.
  const json body{{"email", "Ana.Perez@Example.COM"}, {"password", "secreto123"},
                  {"data", json::object()},           {"gotrue_meta_security", json::object()},
                  {"code_challenge", nullptr},        {"code_challenge_method", nullptr}};
  auto r = sign_up(b, body);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // The reply names the same API version the request named.
  EXPECT_EQ(r->get_header_value("X-Supabase-Api-Version"), kVersion);
  const json s = body_of(r);
  EXPECT_EQ(s["token_type"], "bearer");
  // One-hour sessions. expires_in is 3600, and the token's exp minus iat is the same 3600 seconds.
  EXPECT_EQ(s["expires_in"], 3600);
  EXPECT_TRUE(s["expires_at"].is_number_integer());
  EXPECT_FALSE(s["refresh_token"].get<std::string>().empty());
  EXPECT_EQ(s["user"]["email"], "ana.perez@example.com");
  EXPECT_TRUE(s["user"].contains("email_confirmed_at"));
  EXPECT_EQ(s["user"]["app_metadata"]["provider"], "email");

  // The token's sub must equal the id the session's user object reports. Role and audience are
  // both "authenticated".
  const json c = claims_of(s["access_token"]);
  EXPECT_EQ(c["sub"], s["user"]["id"]);
  EXPECT_EQ(c["role"], "authenticated");
  EXPECT_EQ(c["aud"], "authenticated");
  EXPECT_EQ(c["email"], "ana.perez@example.com");
  EXPECT_EQ(c["exp"].get<std::int64_t>() - c["iat"].get<std::int64_t>(), 3600);
  EXPECT_TRUE(c["session_id"].is_string());

  // b-> reaches the backend object directly, so the stored user is checked without another HTTP
  // call.
  const auto users = b->users();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].email, "ana.perez@example.com");
  EXPECT_TRUE(users[0].confirmed);

  // The password is stored only as a salted hash.
  const std::string db = test::read_file((b.data_dir() / "backend.db").string());
  // Searches the raw bytes of the database file, so the plaintext password is caught wherever it
  // might be stored.
  EXPECT_EQ(db.find("secreto123"), std::string::npos);
  // The backend records the requests it served, and the last one kept the client's X-Client-Info
  // value unchanged.
  EXPECT_EQ(b->requests().back().header("X-Client-Info"), "supabase-js/2.109.0; runtime=node");
}

// One expected rejection. It holds the trace label, the body sent, the HTTP status, and the
// machine code and message that both error forms must carry.
struct Refusal {
  const char* what;
  json body;
  int status;
  const char* code;
  const char* message;
};

TEST(BackendAuth, SignUpRefusalsInBothErrorForms) {
  LocalBackendFixture b;
  // A user registered beforehand gives the duplicate-address case something to collide with.
  b->create_user("taken@example.com", "secreto123");
  // Limits at their edges. 73 bytes is one past the 72 allowed. An empty password is a 400
  // validation failure, while 5 characters, one short of 6, is a 422 weak_password. The taken
  // address differs only in letter case, so the duplicate check must compare lower-cased
  // addresses.
  const std::vector<Refusal> cases = {
      {"empty password",
       {{"email", "a@example.com"}, {"password", ""}},
       400,
       "validation_failed",
       "Signup requires a valid password"},
      {"73-byte password",
       {{"email", "a@example.com"}, {"password", std::string(73, 'x')}},
       400,
       "validation_failed",
       "Password cannot be longer than 72 characters"},
      {"short password",
       {{"email", "a@example.com"}, {"password", "12345"}},
       422,
       "weak_password",
       "Password should be at least 6 characters."},
      {"no e-mail",
       {{"password", "secreto123"}},
       400,
       "validation_failed",
       "An email address is required"},
      {"malformed e-mail",
       {{"email", "not-an-address"}, {"password", "secreto123"}},
       400,
       "validation_failed",
       "Unable to validate email address: invalid format"},
      {"taken address, other case",
       {{"email", "Taken@Example.com"}, {"password", "secreto123"}},
       422,
       "user_already_exists",
       "User already registered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case goes out twice, with and without the version header. Both replies must carry the
    // same status, code and message, each in its own layout.
    auto r = sign_up(b, c.body, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    const json now = body_of(r);
    EXPECT_EQ(now["code"], c.code);
    EXPECT_EQ(now["message"], c.message);
    // A refusal never comes with a session.
    EXPECT_FALSE(now.contains("access_token"));
    // Clients read the error code only when the reply names its version, exactly once.
    EXPECT_EQ(r->get_header_value_count("X-Supabase-Api-Version"), 1u);
    EXPECT_EQ(r->get_header_value("X-Supabase-Api-Version"), kVersion);

    // In the legacy form, code holds the HTTP status number, error_code the machine code and msg
    // the text. The machine code is also repeated in the x-sb-error-code header.
    auto legacy = sign_up(b, c.body, false);
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->status, c.status);
    const json old = body_of(legacy);
    EXPECT_EQ(old["code"], c.status);
    EXPECT_EQ(old["error_code"], c.code);
    EXPECT_EQ(old["msg"], c.message);
    EXPECT_EQ(legacy->get_header_value("x-sb-error-code"), c.code);
    // Only the weak-password refusal lists reasons, and the 5-character password gives just
    // "length" in both forms.
    if (std::string(c.code) == "weak_password") {
      EXPECT_EQ(now["weak_password"]["reasons"], json::array({"length"}));
      EXPECT_EQ(old["weak_password"]["reasons"], json::array({"length"}));
    }
  }
  // Six cases sent twice each make twelve refused sign-ups. Only the user made by create_user
  // remains.
  EXPECT_EQ(b->users().size(), 1u);

  // A body that does not parse is refused as bad_json, before any field is looked at.
  auto bad = b.client()->Post("/auth/v1/signup", js_headers(b), "{nope", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(body_of(bad)["code"], "bad_json");
}

TEST(BackendAuth, SignInAndItsFailures) {
  LocalBackendFixture b;
  b->create_user("ana@example.com", "secreto123");
  // An unconfirmed user, needed to reach email_not_confirmed.
  b->create_user("pending@example.com", "secreto123", /*confirmed=*/false);

  // An upper-cased local part still signs in, and the reply gives the address as stored.
  auto ok = sign_in(b, "ANA@example.com", "secreto123");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->status, 200);
  EXPECT_EQ(body_of(ok)["user"]["email"], "ana@example.com");

  struct Case {
    std::string email, password;
    int status;
    const char* code;
    const char* message;
  };
  // Every failure is a 400. A wrong password and an unknown address get the same code and message,
  // so the reply does not tell which one failed. An empty email is a validation failure.
  const std::vector<Case> cases = {
      {"ana@example.com", "wrong-pass", 400, "invalid_credentials", "Invalid login credentials"},
      {"nobody@example.com", "secreto123", 400, "invalid_credentials", "Invalid login credentials"},
      {"pending@example.com", "secreto123", 400, "email_not_confirmed", "Email not confirmed"},
      // The password is checked first: a wrong one says nothing about confirmation.
      {"pending@example.com", "wrong-pass", 400, "invalid_credentials",
       "Invalid login credentials"},
      {"", "secreto123", 400, "validation_failed", "missing email or phone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email + " / " + c.password);
    auto r = sign_in(b, c.email, c.password);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(body_of(r)["code"], c.code);
    EXPECT_EQ(body_of(r)["message"], c.message);
  }

  // An unknown grant type carries unsupported_grant_type in the message field.
  auto grant =
      b.client()->Post("/auth/v1/token?grant_type=magic", js_headers(b), "{}", "application/json");
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->status, 400);
  EXPECT_EQ(body_of(grant)["message"], "unsupported_grant_type");
}

TEST(BackendAuth, RefreshTokensRotateAndAreSingleUse) {
  LocalBackendFixture b;
  const Sesion s = b.create_confirmed_user("ana@example.com", "secreto123");
  // Posts the given body under the refresh_token grant, with the project key as Bearer.
  auto refresh = [&](const json& body) {
    return b.client()->Post("/auth/v1/token?grant_type=refresh_token", js_headers(b), body.dump(),
                            "application/json");
  };
  auto r = refresh({{"refresh_token", s.refresh_token}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const json next = body_of(r);
  // Rotation: each refresh issues a new refresh token.
  EXPECT_NE(next["refresh_token"], s.refresh_token);
  EXPECT_EQ(next["user"]["email"], "ana@example.com");
  // The session stays the same across a refresh.
  EXPECT_EQ(claims_of(next["access_token"])["session_id"], claims_of(s.access_token)["session_id"]);

  // The token that was already rotated is refused with refresh_token_already_used, a code distinct
  // from that for a token never issued.
  auto again = refresh({{"refresh_token", s.refresh_token}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 400);
  EXPECT_EQ(body_of(again)["code"], "refresh_token_already_used");

  auto unknown = refresh({{"refresh_token", "never-issued"}});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(body_of(unknown)["code"], "refresh_token_not_found");

  auto missing = refresh(json::object());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
  // A missing token gets an OAuth-style body with only error and error_description, compared
  // whole.
  EXPECT_EQ(body_of(missing),
            (json{{"error", "invalid_request"}, {"error_description", "refresh_token required"}}));

  // The reuse above revoked the whole session: the token it had rotated to is dead too.
  auto chained = refresh({{"refresh_token", next["refresh_token"]}});
  // The token from the first refresh now reports refresh_token_not_found, not already_used.
  ASSERT_TRUE(chained);
  EXPECT_EQ(chained->status, 400);
  EXPECT_EQ(body_of(chained)["code"], "refresh_token_not_found");
}

TEST(BackendAuth, CurrentUserNeedsAValidUserToken) {
  LocalBackendFixture b;
  const Sesion s = b.create_confirmed_user("ana@example.com", "secreto123");
  // The fixture's only user, so index 0 is the one just created.
  const std::string user_id = b->users()[0].id;
  // The signature's first character carries the top bits of its first byte; its last one ends
  // in padding bits that a decoder may ignore, so altering that one can leave the token valid.
  std::string tampered = s.access_token;
  char& firma = tampered[tampered.rfind('.') + 1];
  // Swapping between 'A' and 'B' always changes the character, whatever it was.
  firma = firma == 'A' ? 'B' : 'A';

  struct Case {
    const char* what;
    std::optional<std::string> bearer;
    int status;
    const char* code;
  };
  // Only an absent Authorization header gives 401 no_authorization. Every token that is present
  // but not a valid user token gives 403 bad_jwt: the project key itself, the altered signature,
  // the token minted with -10 (labelled expired), and a string that is not a JWT.
  const std::vector<Case> cases = {
      {"signed-in user", s.access_token, 200, ""},
      {"no token", std::nullopt, 401, "no_authorization"},
      {"project key", b.key(), 403, "bad_jwt"},
      {"altered signature", tampered, 403, "bad_jwt"},
      {"expired", b->mint_access_token(user_id, -10), 403, "bad_jwt"},
      {"not a token", std::string("abc"), 403, "bad_jwt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The apikey is always sent, so every failure here comes from the token and not from the
    // gateway's key check.
    httplib::Headers h{{"apikey", b.key()}, {"X-Supabase-Api-Version", kVersion}};
    if (c.bearer) h.emplace("Authorization", "Bearer " + *c.bearer);
    auto r = b.client()->Get("/auth/v1/user", h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(body_of(r)["id"], user_id);
    } else {
      EXPECT_EQ(body_of(r)["code"], c.code);
    }
  }
}

TEST(BackendAuth, EmailConfirmationMode) {
  // A backend that holds new accounts until their address is confirmed.
  LocalBackendFixture b(LocalBackendFixture::Config{.require_email_confirmation = true});
  auto r = sign_up(b, {{"email", "ana@example.com"}, {"password", "secreto123"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  const json user = body_of(r);
  // Under confirmation, sign-up answers with the user object itself and no session. The user's
  // fields sit at the top level, with confirmation_sent_at set and email_confirmed_at absent.
  EXPECT_FALSE(user.contains("access_token"));
  EXPECT_EQ(user["email"], "ana@example.com");
  EXPECT_TRUE(user.contains("confirmation_sent_at"));
  EXPECT_FALSE(user.contains("email_confirmed_at"));

  auto early = sign_in(b, "ana@example.com", "secreto123");
  ASSERT_TRUE(early);
  // The right password before confirmation still gets email_not_confirmed.
  EXPECT_EQ(body_of(early)["code"], "email_not_confirmed");

  // Marks the address confirmed directly on the backend, after which the same sign-in succeeds.
  b->confirm_user("ana@example.com");
  auto later = sign_in(b, "ana@example.com", "secreto123");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, 200);

  // A confirmed address signing up again: success with a made-up user, nothing created.
  auto dup = sign_up(b, {{"email", "ana@example.com"}, {"password", "otra-clave"}});
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->status, 200);
  // The reply's id differs from the real user's id, and the user count stays at one, so a repeat
  // sign-up does not show that the account exists.
  EXPECT_NE(body_of(dup)["id"], user["id"]);
  EXPECT_FALSE(body_of(dup).contains("access_token"));
  EXPECT_EQ(b->users().size(), 1u);

  // Switched off at run time: sign-ups sign in at once again.
  b->set_require_email_confirmation(false);
  // A new address after the switch gets a session straight away.
  auto direct = sign_up(b, {{"email", "bea@example.com"}, {"password", "secreto123"}});
  ASSERT_TRUE(direct);
  EXPECT_TRUE(body_of(direct).contains("access_token"));
}

TEST(BackendAuth, InjectedSignUpRefusal) {
  LocalBackendFixture b;
  // Injected refusal with a chosen status and message. For 422 the test expects the code
  // signup_disabled.
  b->refuse_signups(422, "Signups not allowed for this instance");
  auto r = sign_up(b, {{"email", "ana@example.com"}, {"password", "secreto123"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(body_of(r)["code"], "signup_disabled");
  EXPECT_EQ(body_of(r)["message"], "Signups not allowed for this instance");

  // The same switch over HTTP, with a status and message of the test's choosing.
  auto set = b.client()->Post(
      "/_velquin/faults",
      json{{"signup_status", 429}, {"signup_message", "email rate limit exceeded"}}.dump(),
      "application/json");
  // The faults endpoint is posted without apikey or Authorization headers and still answers 200.
  ASSERT_TRUE(set);
  ASSERT_EQ(set->status, 200);
  // Sent without the version header, so the reply uses the legacy form. With 429 the expected code
  // is over_email_send_rate_limit, while with 422 it was signup_disabled.
  auto limited = sign_up(b, {{"email", "ana@example.com"}, {"password", "secreto123"}}, false);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(body_of(limited)["msg"], "email rate limit exceeded");
  EXPECT_EQ(body_of(limited)["error_code"], "over_email_send_rate_limit");

  // After reset_faults, the same address signs up normally, so neither refused attempt created it.
  b->reset_faults();
  auto fine = sign_up(b, {{"email", "ana@example.com"}, {"password", "secreto123"}});
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 200);
}

TEST(BackendGateway, EveryServiceWantsTheProjectKey) {
  LocalBackendFixture b;
  const Sesion s = b.create_confirmed_user("ana@example.com", "secreto123");
  struct Call {
    const char* method;
    const char* path;
  };
  // Covers the auth, storage and rest prefixes. Each call carries a valid user Bearer, so only the
  // key can be at fault.
  const std::vector<Call> calls = {{"GET", "/auth/v1/health"},
                                   {"POST", "/auth/v1/signup"},
                                   {"POST", "/auth/v1/token?grant_type=password"},
                                   {"GET", "/auth/v1/user"},
                                   {"POST", "/storage/v1/object/archivos-cifrados/x"},
                                   {"POST", "/storage/v1/upload/resumable"},
                                   {"POST", "/rest/v1/archivos_seguros"},
                                   {"GET", "/rest/v1/archivos_seguros?select=*"}};
  for (const auto& call : calls) {
    // Each call is made twice: once with no apikey and once with a wrong one. Only the message
    // distinguishes the two.
    for (const bool wrong : {false, true}) {
      SCOPED_TRACE(std::string(call.method) + " " + call.path + (wrong ? " wrong key" : " no key"));
      httplib::Headers h{{"Authorization", "Bearer " + s.access_token}};
      if (wrong) h.emplace("apikey", "not-the-key");
      auto c = b.client();
      auto r = std::string(call.method) == "GET"
                   ? c->Get(call.path, h)
                   : c->Post(call.path, h, "{\"a\":1}", "application/json");
      ASSERT_TRUE(r);
      // Either way the status is 401 for every method and path, with a hint string in the body.
      EXPECT_EQ(r->status, 401);
      const json body = body_of(r);
      EXPECT_EQ(body["message"], wrong ? "Invalid API key" : "No API key found in request");
      EXPECT_TRUE(body["hint"].is_string());
    }
  }
  // The key is also taken from the query string.
  auto q = b.client()->Get("/auth/v1/health?apikey=" + b.key());
  ASSERT_TRUE(q);
  EXPECT_EQ(q->status, 200);
  // Eight calls sent twice each include two sign-up POSTs, and neither created a user.
  EXPECT_TRUE(b->users().size() == 1);
}

TEST(BackendGateway, SigningSecretIsPrivateAndKeptPerDataDirectory) {
  test::TempDir dir;
  // Starts a real backend on the given data directory with the fixed key "k". A low PBKDF2
  // iteration count makes each password hash cheap.
  auto start = [&](const std::filesystem::path& data) {
    backend::Options o;
    o.data_dir = data;
    o.project_key = "k";
    o.pbkdf2_iterations = 1000;
    auto b = std::make_unique<backend::LocalBackend>(o);
    b->start();
    return b;
  };
  std::string token;
  {
    // The first backend is destroyed at the end of this block, before the file check and the
    // restarts; only its token survives.
    auto b = start(dir.path() / "one");
    b->create_user("ana@example.com", "secreto123");
    token = b->sign_in("ana@example.com", "secreto123").access_token;
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "one" / "jwt_secret").c_str(), &st), 0);
  // The secret file keeps only the owner's read and write bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto user_status = [&](backend::LocalBackend& b) {
    httplib::Client c(b.url());
    auto r = c.Get("/auth/v1/user", {{"apikey", "k"}, {"Authorization", "Bearer " + token}});
    // -1 stands for no reply, so a failed connection is never read as an HTTP status.
    return r ? r->status : -1;
  };
  auto again = start(dir.path() / "one");
  // A restart on the same directory reuses its stored secret, so the earlier token still verifies.
  EXPECT_EQ(user_status(*again), 200);
  auto other = start(dir.path() / "two");
  // A fresh directory gets its own secret, and the same token is refused with 403.
  EXPECT_EQ(user_status(*other), 403);
}

TEST(BackendGateway, RefusesNonLoopbackAddressesUnlessAllowed) {
  EXPECT_TRUE(es_loopback("127.0.0.1"));
  EXPECT_TRUE(es_loopback("127.1.2.3"));
  EXPECT_TRUE(es_loopback("localhost"));
  EXPECT_TRUE(es_loopback("::1"));
  EXPECT_FALSE(es_loopback("0.0.0.0"));
  EXPECT_FALSE(es_loopback("192.168.1.10"));
  test::TempDir dir;
  backend::Options o;
  o.host = "0.0.0.0";
  o.data_dir = dir.path();
  o.project_key = "k";
  backend::LocalBackend b(o);
  EXPECT_THROW(b.start(), std::runtime_error);
}

}  // namespace
}  // namespace velquin
