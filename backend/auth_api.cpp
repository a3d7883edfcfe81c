// Authentication under /auth/v1: sign-up, password sign-in, refresh, current user, sign-out.

#include "backend_internal.h"
#include "base/base64.h"
#include "base/secure_random.h"
#include "regla_contrasena.h"

#include <stdexcept>
#include <string_view>

namespace velquin::backend {
namespace {

// The header must be exactly ten characters long and sort at or after the date. For example,
// "2024-01-01" and "2025-06-30" give the new form, while "2023-12-31", "" and "2024-1-1" give the
// old one.
bool new_error_form(const httplib::Request& req) {
  const std::string v = req.get_header_value("X-Supabase-Api-Version");
  // Dates compare as text; anything before the first versioned date keeps the old body.
  return v.size() == 10 && v >= "2024-01-01";
}

// The reply always carries the fixed date, never the client's own value.
void echo_version(const httplib::Request& req, httplib::Response& res) {
  // Once only: a repeated header reads as "2024-01-01, 2024-01-01", which clients cannot parse.
  if (new_error_form(req) && !res.has_header("X-Supabase-Api-Version")) {
    res.set_header("X-Supabase-Api-Version", "2024-01-01");
  }
}

void auth_error(const httplib::Request& req, httplib::Response& res, int status,
                const std::string& code, const std::string& message,
                const json& weak_reasons = nullptr) {
  // The new form is {code, message}, where code is the error string. The old form puts the numeric
  // status in code, for example {"code":422,"error_code":"weak_password","msg":...}.
  ojson body;
  if (new_error_form(req)) {
    body["code"] = code;
    body["message"] = message;
  } else {
    body["code"] = status;
    body["error_code"] = code;
    body["msg"] = message;
  }
  // Only the weak-password case passes reasons; the default null adds no weak_password key.
  if (!weak_reasons.is_null()) body["weak_password"] = ojson{{"reasons", weak_reasons}};
  // x-sb-error-code carries the code in both body forms.
  res.set_header("x-sb-error-code", code);
  echo_version(req, res);
  set_json(res, status, body);
}

void oauth_error(const httplib::Request& req, httplib::Response& res, const std::string& error,
                 const std::string& description) {
  echo_version(req, res);
  // The refresh grant's request errors use the OAuth shape, error and error_description, not the
  // auth error body.
  set_json(res, 400, ojson{{"error", error}, {"error_description", description}});
}

// The JSON body, or nothing after answering bad_json.
std::optional<json> parse_body(const httplib::Request& req, httplib::Response& res) {
  try {
    // Nesting depth is checked on the raw text before json::parse runs, so deeply nested input is
    // refused before it is parsed.
    if (!json_depth_within(req.body)) {
      throw std::invalid_argument("value nested deeper than " + std::to_string(kMaxJsonDepth) +
                                  " levels");
    }
    json body = json::parse(req.body);
    if (!body.is_object()) throw std::invalid_argument("request body must be a JSON object");
    return body;
  } catch (const std::exception& e) {
    std::string what = e.what();
    // nlohmann prefixes its messages with "[json.exception.parse_error.101] "; keep the text.
    if (const auto p = what.find("] "); what.rfind("[json.exception", 0) == 0 && p != what.npos) {
      what = what.substr(p + 2);
    }
    auth_error(req, res, 400, "bad_json", "Could not parse request body as JSON: " + what);
    return std::nullopt;
  }
}

// A string field; "" when absent or null. Other kinds count as a body that does not parse.
std::optional<std::string> string_field(const json& body, const char* key) {
  // contains is tested before body[key], because a const json cannot be indexed by a missing key.
  if (!body.contains(key) || body[key].is_null()) return std::string{};
  if (!body[key].is_string()) return std::nullopt;
  return body[key].get<std::string>();
}

// local@domain: the local part from letters, digits and .!#$%&'*+/=?^_`{|}~-, the domain one
// or more dot-separated labels of 1-63 letters, digits and inner hyphens. Checked by hand,
// character by character, so that no input can make the check expensive.
bool email_form_ok(const std::string& email) {
  static const std::string kLocalExtra = ".!#$%&'*+/=?^_`{|}~-";
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  const auto at = email.find('@');
  // find returns the first '@', so an empty local part such as "@x.com" fails here. A second '@'
  // falls into the domain and fails the label check.
  if (at == std::string::npos || at == 0) return false;
  for (std::size_t i = 0; i < at; ++i) {
    if (!alnum(email[i]) && kLocalExtra.find(email[i]) == std::string::npos) return false;
  }
  const std::string_view domain = std::string_view(email).substr(at + 1);
  if (domain.empty()) return false;
  std::size_t start = 0;
  // The loop runs while start <= size so that a trailing dot yields an empty last label, and min()
  // lets the last label run to the end. For example, "a@ex-1.com" passes, while "a@b.", "a@-b.com"
  // and "a@b..c" fail.
  while (start <= domain.size()) {
    const std::size_t dot = std::min(domain.find('.', start), domain.size());
    const std::string_view label = domain.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || !alnum(label.front()) || !alnum(label.back())) {
      return false;
    }
    for (char c : label) {
      if (!alnum(c) && c != '-') return false;
    }
    start = dot + 1;
  }
  return true;
}

// "" when usable, otherwise the reason as the service words it.
std::string email_problem(const std::string& email) {
  if (email.empty()) return "An email address is required";
  // The length is counted in bytes and checked before the form scan.
  if (email.size() > 255) return "An email address is too long";
  if (!email_form_ok(email)) return "Unable to validate email address: invalid format";
  return "";
}

// The error code for an injected sign-up refusal that names none.
std::string default_signup_code(int status) {
  // For example, 503 maps to unexpected_failure and 403 to signup_disabled.
  switch (status) {
    case 422:
      return "signup_disabled";
    case 429:
      return "over_email_send_rate_limit";
    case 400:
      return "validation_failed";
    default:
      return status >= 500 ? "unexpected_failure" : "signup_disabled";
  }
}

}  // namespace

namespace {

ojson session_body(const json& tokens, int expires_in, const ojson& user) {
  ojson s;
  s["access_token"] = tokens["access_token"];
  s["token_type"] = "bearer";
  s["expires_in"] = expires_in;
  // expires_at is an absolute Unix time: now plus expires_in seconds.
  s["expires_at"] = ahora_unix() + expires_in;
  s["refresh_token"] = tokens["refresh_token"];
  s["user"] = user;
  return s;
}

}  // namespace

void LocalBackend::Impl::add_auth_routes() {
  httplib::Server& s = *server;

  s.Get("/auth/v1/health", api([](const httplib::Request& req, httplib::Response& res) {
          echo_version(req, res);
          set_json(res, 200,
                   ojson{{"version", "velquin-local"},
                         {"name", "GoTrue"},
                         {"description", "local development and test stand-in"}});
        }));

  s.Post("/auth/v1/signup", api([this](const httplib::Request& req, httplib::Response& res) {
           {
             // The injected refusal is checked under the lock, and the lock is dropped before the
             // body is parsed and the password hashed.
             const Cerrado cerrado(mu);
             if (faults.signup_status != 0) {
               const std::string code = faults.signup_code.empty()
                                            ? default_signup_code(faults.signup_status)
                                            : faults.signup_code;
               auth_error(req, res, faults.signup_status, code, faults.signup_message);
               return;
             }
           }
           const auto body = parse_body(req, res);
           if (!body) return;
           auto email = string_field(*body, "email");
           const auto password = string_field(*body, "password");
           if (!email || !password) {
             auth_error(req, res, 400, "bad_json",
                        "Could not parse request body as JSON: email and password must be text");
             return;
           }
           // The password is checked before the e-mail, so a bad password is reported even when
           // the address is also bad.
           switch (fallo_contrasena(*password)) {
             case FalloContrasena::vacia:
               auth_error(req, res, 400, "validation_failed", "Signup requires a valid password");
               return;
             case FalloContrasena::larga:
               auth_error(req, res, 400, "validation_failed",
                          "Password cannot be longer than 72 characters");
               return;
             case FalloContrasena::corta:
               auth_error(req, res, 422, "weak_password",
                          "Password should be at least 6 characters.", json::array({"length"}));
               return;
             case FalloContrasena::ninguno:
               break;
           }
           *email = minusculas(*email);
           // The e-mail is lowercased before it is checked and looked up, matching the lowercasing
           // at password sign-in.
           if (const std::string problem = email_problem(*email); !problem.empty()) {
             auth_error(req, res, 400, "validation_failed", problem);
             return;
           }
           json metadata = json::object();
           // A data field that is not an object is ignored and leaves the metadata empty.
           if (body->contains("data") && (*body)["data"].is_object()) metadata = (*body)["data"];

           // Hashing is slow on purpose; keep it outside the lock.
           const std::string hash = hash_password(*password, opt.pbkdf2_iterations);
           // The lock is taken again after hashing, so the existence check and create_user happen
           // under one lock.
           const Cerrado cerrado(mu);
           echo_version(req, res);
           auto st = db->prepare("SELECT id, confirmed_at IS NOT NULL FROM users WHERE email = ?1");
           st.bind(1, *email);
           // For an existing e-mail, the outcome depends on whether confirmation is required and
           // whether that user has confirmed.
           if (st.step()) {
             const std::string existing = st.column_text(0);
             const bool confirmed = st.column_int(1) != 0;
             if (!require_confirmation) {
               auth_error(req, res, 422, "user_already_exists", "User already registered");
             } else if (confirmed) {
               // Existence stays hidden: a made-up user, nothing stored, no session.
               const std::string now = hora_iso_utc_z(ahora_utc());
               ojson fake{{"id", nuevo_uuid_v4()},
                          {"aud", "authenticated"},
                          {"role", "authenticated"},
                          {"email", *email},
                          {"phone", ""},
                          {"confirmation_sent_at", now},
                          {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
                          {"user_metadata", ojson::object()},
                          {"identities", ojson::array()},
                          {"created_at", now},
                          {"updated_at", now},
                          {"is_anonymous", false}};
               set_json(res, 200, fake);
             } else {
               // An unconfirmed existing user only has confirmation_sent_at renewed and is
               // returned as stored; the hash just computed is not saved.
               db->prepare("UPDATE users SET confirmation_sent_at = ?2 WHERE id = ?1")
                   .bind(1, existing)
                   .bind(2, hora_iso_utc_z(ahora_utc()))
                   .run();
               set_json(res, 200, user_json(cerrado, existing));
             }
             return;
           }
           // The new user starts confirmed exactly when no confirmation is required.
           const std::string id =
               create_user(cerrado, *email, hash, !require_confirmation, metadata);
           // With confirmation required, the reply is the user alone, with no session.
           if (require_confirmation) {
             set_json(res, 200, user_json(cerrado, id));
             return;
           }
           const json tokens = new_session(cerrado, id);
           set_json(res, 200, session_body(tokens, opt.jwt_expiry_seconds, user_json(cerrado, id)));
         }));

  add_token_route();
  add_user_routes();
}

void LocalBackend::Impl::add_token_route() {
  httplib::Server& s = *server;

  s.Post("/auth/v1/token", api([this](const httplib::Request& req, httplib::Response& res) {
           const std::string grant = req.get_param_value("grant_type");
           // An unsupported grant_type is refused with invalid_credentials before the body is
           // read.
           if (grant != "password" && grant != "refresh_token") {
             auth_error(req, res, 400, "invalid_credentials", "unsupported_grant_type");
             return;
           }
           const auto body = parse_body(req, res);
           if (!body) return;

           if (grant == "refresh_token") {
             const auto token = string_field(*body, "refresh_token");
             if (!token || token->empty()) {
               oauth_error(req, res, "invalid_request", "refresh_token required");
               return;
             }
             const Cerrado cerrado(mu);
             auto st = db->prepare(
                 "SELECT session_id, user_id, revoked FROM refresh_tokens WHERE token_hash = ?1");
             // Refresh tokens are stored only as SHA-256 hashes, so the lookup hashes the token it
             // receives.
             st.bind(1, sha256_hex(*token));
             if (!st.step()) {
               auth_error(req, res, 400, "refresh_token_not_found",
                          "Invalid Refresh Token: Refresh Token Not Found");
               return;
             }
             const std::string session_id = st.column_text(0);
             const std::string user_id = st.column_text(1);
             // The DELETEs end the session and all its refresh tokens.
             if (st.column_int(2) != 0) {
               // A spent token coming back means it leaked: the whole session (every token
               // handed out from the same sign-in) ends.
               db->prepare("DELETE FROM refresh_tokens WHERE session_id = ?1")
                   .bind(1, session_id)
                   .run();
               db->prepare("DELETE FROM sessions WHERE id = ?1").bind(1, session_id).run();
               auth_error(req, res, 400, "refresh_token_already_used",
                          "Invalid Refresh Token: Already Used");
               return;
             }
             // A token whose session row no longer exists is refused without being revoked.
             auto ss = db->prepare("SELECT 1 FROM sessions WHERE id = ?1");
             ss.bind(1, session_id);
             if (!ss.step()) {
               auth_error(req, res, 400, "session_not_found",
                          "Invalid Refresh Token: No Valid Session Found");
               return;
             }
             // Rotation: the presented token is revoked and a new one is issued for the same
             // session, so the next refresh must use next.
             db->prepare("UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ?1")
                 .bind(1, sha256_hex(*token))
                 .run();
             const std::string next = new_refresh_token();
             db->prepare(
                   "INSERT INTO refresh_tokens(token_hash, session_id, user_id, created_at) "
                   "VALUES(?1, ?2, ?3, ?4)")
                 .bind(1, sha256_hex(next))
                 .bind(2, session_id)
                 .bind(3, user_id)
                 .bind(4, hora_iso_utc_z(ahora_utc()))
                 .run();
             const json tokens{{"access_token",
                                access_token(cerrado, user_id, session_id, opt.jwt_expiry_seconds)},
                               {"refresh_token", next}};
             echo_version(req, res);
             set_json(res, 200,
                      session_body(tokens, opt.jwt_expiry_seconds, user_json(cerrado, user_id)));
             return;
           }

           auto email = string_field(*body, "email");
           const auto password = string_field(*body, "password");
           const auto phone = string_field(*body, "phone");
           if (!email || !password || !phone) {
             auth_error(req, res, 400, "bad_json",
                        "Could not parse request body as JSON: email and password must be text");
             return;
           }
           // A phone-only body passes this check, but with an empty e-mail the lookup finds no
           // user and the reply is invalid_credentials.
           if (email->empty() && phone->empty()) {
             auth_error(req, res, 400, "validation_failed", "missing email or phone");
             return;
           }
           *email = minusculas(*email);
           std::string user_id, stored_hash;
           bool confirmed = false;
           {
             const Cerrado cerrado(mu);
             auto st = db->prepare(
                 "SELECT id, password_hash, confirmed_at IS NOT NULL FROM users WHERE email = ?1");
             st.bind(1, *email);
             if (st.step()) {
               user_id = st.column_text(0);
               stored_hash = st.column_text(1);
               confirmed = st.column_int(2) != 0;
             }
           }
           // An unknown e-mail and a wrong password get the same reply.
           if (user_id.empty() || !verify_password(*password, stored_hash)) {
             auth_error(req, res, 400, "invalid_credentials", "Invalid login credentials");
             return;
           }
           // Confirmation is checked only after the password verifies, so email_not_confirmed
           // tells the caller the password was right.
           if (!confirmed) {
             auth_error(req, res, 400, "email_not_confirmed", "Email not confirmed");
             return;
           }
           // Each successful sign-in starts a new session.
           const Cerrado cerrado(mu);
           const json tokens = new_session(cerrado, user_id);
           echo_version(req, res);
           set_json(res, 200,
                    session_body(tokens, opt.jwt_expiry_seconds, user_json(cerrado, user_id)));
         }));
}

void LocalBackend::Impl::add_user_routes() {
  httplib::Server& s = *server;

  // Bearer check shared by /user and /logout: the user id and session id, or nothing after
  // answering.
  auto bearer_user =
      [this](const httplib::Request& req,
             httplib::Response& res) -> std::optional<std::pair<std::string, std::string>> {
    const Caller c = identify(req);
    if (c.kind == Caller::Kind::missing) {
      auth_error(req, res, 401, "no_authorization", "This endpoint requires a valid Bearer token");
      return std::nullopt;
    }
    if (c.kind == Caller::Kind::anon) {
      auth_error(req, res, 403, "bad_jwt", "invalid claim: missing sub claim");
      return std::nullopt;
    }
    if (c.kind == Caller::Kind::invalid) {
      // For example, an error of "token expired" becomes "invalid JWT: unable to parse or verify
      // signature, token expired", while the missing-sub message passes unchanged.
      const std::string msg =
          c.check.error == "invalid claim: missing sub claim"
              ? c.check.error
              : "invalid JWT: unable to parse or verify signature, " + c.check.error;
      auth_error(req, res, 403, "bad_jwt", msg);
      return std::nullopt;
    }
    // A missing or non-string session_id claim becomes "", which the session lookup below must
    // then match.
    const auto sid = c.check.claims->find("session_id");
    const std::string session_id =
        sid != c.check.claims->end() && sid->is_string() ? sid->get<std::string>() : "";
    const Cerrado cerrado(mu);
    auto us = db->prepare("SELECT 1 FROM users WHERE id = ?1");
    us.bind(1, c.user_id);
    if (!us.step()) {
      auth_error(req, res, 403, "user_not_found", "User from sub claim in JWT does not exist");
      return std::nullopt;
    }
    // The session must exist and belong to the token's user.
    auto ss = db->prepare("SELECT 1 FROM sessions WHERE id = ?1 AND user_id = ?2");
    ss.bind(1, session_id).bind(2, c.user_id);
    if (!ss.step()) {
      auth_error(req, res, 403, "session_not_found",
                 "Session from session_id claim in JWT does not exist");
      return std::nullopt;
    }
    return std::make_pair(c.user_id, session_id);
  };

  s.Get("/auth/v1/user",
        api([this, bearer_user](const httplib::Request& req, httplib::Response& res) {
          const auto who = bearer_user(req, res);
          if (!who) return;
          const Cerrado cerrado(mu);
          echo_version(req, res);
          set_json(res, 200, user_json(cerrado, who->first));
        }));

  s.Post("/auth/v1/logout",
         api([this, bearer_user](const httplib::Request& req, httplib::Response& res) {
           const auto who = bearer_user(req, res);
           if (!who) return;
           // Without a scope parameter, logout is global. Unrecognised values also fall to the
           // global condition below.
           const std::string scope =
               req.has_param("scope") ? req.get_param_value("scope") : "global";
           const Cerrado cerrado(mu);
           // The sessions' refresh tokens go with them, whether or not the database cascades.
           // (?2, the caller's own session, is one of the user's: "global" takes them all.)
           const char* which = scope == "local"    ? "user_id = ?1 AND id = ?2"
                               : scope == "others" ? "user_id = ?1 AND id <> ?2"
                                                   : "user_id = ?1 OR id = ?2";
           // The tokens are deleted first, because their subquery selects the sessions that the
           // next statement removes.
           db->prepare(std::string("DELETE FROM refresh_tokens WHERE session_id IN (SELECT id FROM "
                                   "sessions WHERE ") +
                       which + ")")
               .bind(1, who->first)
               .bind(2, who->second)
               .run();
           db->prepare(std::string("DELETE FROM sessions WHERE ") + which)
               .bind(1, who->first)
               .bind(2, who->second)
               .run();
           echo_version(req, res);
           // A 204 reply carries no body.
           res.status = 204;
         }));
}

// The auth service's error reply, body parsing and e-mail check, for the routes kept in files
// of their own (password recovery).
void auth_error_reply(const httplib::Request& req, httplib::Response& res, int status,
                      const std::string& code, const std::string& message) {
  // These wrappers expose the file's internal helpers to the other auth routes unchanged.
  auth_error(req, res, status, code, message);
}
std::optional<json> parse_auth_body(const httplib::Request& req, httplib::Response& res) {
  return parse_body(req, res);
}
std::string auth_email_problem(const std::string& email) { return email_problem(email); }
void echo_auth_version(const httplib::Request& req, httplib::Response& res) {
  echo_version(req, res);
}

}  // namespace velquin::backend
