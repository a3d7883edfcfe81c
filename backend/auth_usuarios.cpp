// Accounts and sessions of authentication: the rows behind the routes of auth_api.cpp, and the
// calls that tests use to make and inspect accounts directly.

#include "backend_internal.h"
#include "base/base64.h"

#include <string_view>

namespace velquin::backend {
namespace {

// Reads column i as optional text, so a NULL column (such as confirmed_at of an unconfirmed
// account) becomes nullopt rather than an empty string. user_json then leaves the matching keys
// out of its reply.
std::optional<std::string> opt_text(sqlite::Statement& st, int i) {
  if (st.column_is_null(i)) return std::nullopt;
  return st.column_text(i);
}

}  // namespace

// 18 random bytes encode to exactly 24 Base64url characters with no padding (18 / 3 × 4 = 24).
// Only the sha256_hex digest of the token goes into refresh_tokens. new_session hands the plain
// text to the client once.
std::string new_refresh_token() {
  const std::vector<unsigned char> raw = bytes_aleatorios(18);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

// Inserts the users row and returns its new UUID. Callers pass a Cerrado made from mu. ?5 fills
// both created_at and updated_at with the same timestamp.
std::string LocalBackend::Impl::create_user(const Cerrado&, const std::string& email,
                                            const std::string& password_hash, bool confirmed,
                                            const json& user_metadata) {
  const std::string id = nuevo_uuid_v4();
  const std::string now = hora_iso_utc_z(ahora_utc());
  auto st = db->prepare(
      "INSERT INTO users(id, email, password_hash, user_metadata, created_at, updated_at, "
      "confirmed_at, confirmation_sent_at) VALUES(?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7)");
  st.bind(1, id).bind(2, email).bind(3, password_hash).bind(4, user_metadata.dump()).bind(5, now);
  // Exactly one of confirmed_at and confirmation_sent_at is set. A confirmed account gets
  // confirmed_at = now and no sent time; an unconfirmed one gets the reverse.
  if (confirmed) {
    st.bind(6, now).bind_null(7);
  } else {
    st.bind_null(6).bind(7, now);
  }
  st.run();
  return id;
}

// Builds the user object that replies carry, and throws runtime_error when the id has no row.
// ojson keeps keys in insertion order, so the order of the assignments below is the order clients
// see.
ojson LocalBackend::Impl::user_json(const Cerrado&, const std::string& user_id) {
  auto st = db->prepare(
      "SELECT id, email, user_metadata, created_at, updated_at, confirmed_at, "
      "confirmation_sent_at, last_sign_in_at FROM users WHERE id = ?1");
  st.bind(1, user_id);
  if (!st.step()) throw std::runtime_error("no such user");
  const std::string id = st.column_text(0);
  const std::string email = st.column_text(1);
  // Parses without exceptions. Stored metadata that is not a JSON object, including text that
  // fails to parse, becomes {} instead of failing the reply.
  json meta = json::parse(st.column_text(2), nullptr, false);
  if (!meta.is_object()) meta = json::object();
  const std::string created = st.column_text(3);
  const std::string updated = st.column_text(4);
  const auto confirmed = opt_text(st, 5);
  const auto sent = opt_text(st, 6);
  const auto last = opt_text(st, 7);

  ojson identity_data{{"email", email},
                      {"email_verified", confirmed.has_value()},
                      {"phone_verified", false},
                      {"sub", id}};
  ojson identity{{"identity_id", id},
                 {"id", id},
                 {"user_id", id},
                 {"identity_data", identity_data},
                 {"provider", "email"}};
  // last_sign_in_at, email_confirmed_at, confirmation_sent_at and confirmed_at appear only when
  // their columns are non-NULL. email_verified follows confirmed_at.
  if (last) identity["last_sign_in_at"] = *last;
  identity["created_at"] = created;
  identity["updated_at"] = updated;
  identity["email"] = email;

  ojson u;
  u["id"] = id;
  u["aud"] = "authenticated";
  u["role"] = "authenticated";
  u["email"] = email;
  if (confirmed) u["email_confirmed_at"] = *confirmed;
  u["phone"] = "";
  if (sent) u["confirmation_sent_at"] = *sent;
  if (confirmed) u["confirmed_at"] = *confirmed;
  if (last) u["last_sign_in_at"] = *last;
  u["app_metadata"] = ojson{{"provider", "email"}, {"providers", {"email"}}};
  u["user_metadata"] = meta;
  u["identities"] = ojson::array({identity});
  u["created_at"] = created;
  u["updated_at"] = updated;
  u["is_anonymous"] = false;
  return u;
}

// Signs an HS256 token with jwt_secret, with exp set to now plus valid_seconds: now = 1000 and
// 3600 give exp = 4600. session_id is copied into the claims without a look-up in sessions. Throws
// runtime_error for an unknown user.
std::string LocalBackend::Impl::access_token(const Cerrado&, const std::string& user_id,
                                             const std::string& session_id, int valid_seconds) {
  auto st = db->prepare("SELECT email, user_metadata FROM users WHERE id = ?1");
  st.bind(1, user_id);
  if (!st.step()) throw std::runtime_error("no such user");
  json meta = json::parse(st.column_text(1), nullptr, false);
  if (!meta.is_object()) meta = json::object();
  const std::int64_t now = ahora_unix();
  json claims{{"iss", std::string(tls ? "https" : "http") + "://" + opt.host + ":" +
                          std::to_string(bound_port) + "/auth/v1"},
              {"sub", user_id},
              {"aud", "authenticated"},
              {"exp", now + valid_seconds},
              {"iat", now},
              {"email", st.column_text(0)},
              {"phone", ""},
              {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
              {"user_metadata", meta},
              {"role", "authenticated"},
              {"aal", "aal1"},
              {"amr", json::array({{{"method", "password"}, {"timestamp", now}}})},
              {"session_id", session_id},
              {"is_anonymous", false}};
  return sign_jwt(claims, jwt_secret);
}

// Writes the sessions row, a refresh token kept only as its digest, and last_sign_in_at, all
// stamped with one timestamp. It then adds an access token valid for opt.jwt_expiry_seconds. The
// caller's Cerrado is passed on to access_token.
json LocalBackend::Impl::new_session(const Cerrado& cerrado, const std::string& user_id) {
  const std::string session_id = nuevo_uuid_v4();
  const std::string now = hora_iso_utc_z(ahora_utc());
  db->prepare("INSERT INTO sessions(id, user_id, created_at) VALUES(?1, ?2, ?3)")
      .bind(1, session_id)
      .bind(2, user_id)
      .bind(3, now)
      .run();
  const std::string refresh = new_refresh_token();
  db->prepare(
        "INSERT INTO refresh_tokens(token_hash, session_id, user_id, created_at) "
        "VALUES(?1, ?2, ?3, ?4)")
      .bind(1, sha256_hex(refresh))
      .bind(2, session_id)
      .bind(3, user_id)
      .bind(4, now)
      .run();
  db->prepare("UPDATE users SET last_sign_in_at = ?2, updated_at = ?2 WHERE id = ?1")
      .bind(1, user_id)
      .bind(2, now)
      .run();
  return json{{"access_token", access_token(cerrado, user_id, session_id, opt.jwt_expiry_seconds)},
              {"refresh_token", refresh},
              {"session_id", session_id}};
}

// ---------------------------------------------------------------------------------------------
// Direct account handling for tests

std::vector<UserInfo> LocalBackend::users() const {
  impl_->require_started();
  const Cerrado cerrado(impl_->mu);
  std::vector<UserInfo> out;
  // Column 2 is the SQL test confirmed_at IS NOT NULL, read as 0 or 1. Rows with equal created_at
  // keep insertion order through rowid.
  auto st = impl_->db->prepare(
      "SELECT id, email, confirmed_at IS NOT NULL FROM users ORDER BY created_at, rowid");
  while (st.step()) out.push_back({st.column_text(0), st.column_text(1), st.column_int(2) != 0});
  return out;
}

std::string LocalBackend::create_user(const std::string& email, const std::string& password,
                                      bool confirmed) {
  impl_->require_started();
  // Hashing before taking mu keeps the slow PBKDF2 work from holding other requests behind the
  // lock.
  const std::string hash = hash_password(password, impl_->opt.pbkdf2_iterations);
  const Cerrado cerrado(impl_->mu);
  // Any sqlite::Error from the insert is reported as an existing account. The e-mail is lowercased
  // first, as every look-up by e-mail in this file does.
  try {
    return impl_->create_user(cerrado, minusculas(email), hash, confirmed, json::object());
  } catch (const sqlite::Error&) {
    throw std::runtime_error("User already registered");
  }
}

// COALESCE keeps the first confirmation time, while updated_at is bumped on every call. An unknown
// address matches no row, and nothing changes.
void LocalBackend::confirm_user(const std::string& email) {
  impl_->require_started();
  const Cerrado cerrado(impl_->mu);
  impl_->db
      ->prepare(
          "UPDATE users SET confirmed_at = COALESCE(confirmed_at, ?2), updated_at = ?2 "
          "WHERE email = ?1")
      .bind(1, minusculas(email))
      .bind(2, hora_iso_utc_z(ahora_utc()))
      .run();
}

SessionTokens LocalBackend::sign_in(const std::string& email, const std::string& password) {
  impl_->require_started();
  // The lock is taken twice: once to read the row and again for the new session, so
  // verify_password's PBKDF2 work runs outside it. An empty id means no account, and it gives the
  // same error as a wrong password.
  std::string id, hash;
  {
    const Cerrado cerrado(impl_->mu);
    auto st = impl_->db->prepare("SELECT id, password_hash FROM users WHERE email = ?1");
    st.bind(1, minusculas(email));
    if (st.step()) {
      id = st.column_text(0);
      hash = st.column_text(1);
    }
  }
  if (id.empty() || !verify_password(password, hash)) {
    throw std::runtime_error("Invalid login credentials");
  }
  const Cerrado cerrado(impl_->mu);
  const json tokens = impl_->new_session(cerrado, id);
  // The returned expiry comes from a second reading of the clock. It can differ from the token's
  // own exp by the time elapsed since access_token ran.
  return SessionTokens{tokens["access_token"].get<std::string>(),
                       tokens["refresh_token"].get<std::string>(),
                       ahora_unix() + impl_->opt.jwt_expiry_seconds, id, minusculas(email)};
}

// Uses the user's newest session, the one with the highest rowid. When there is none, a fresh UUID
// that names no stored session goes into the token.
std::string LocalBackend::mint_access_token(const std::string& user_id, int valid_seconds) {
  impl_->require_started();
  const Cerrado cerrado(impl_->mu);
  auto st = impl_->db->prepare("SELECT id FROM sessions WHERE user_id = ?1 ORDER BY rowid DESC");
  st.bind(1, user_id);
  const std::string session_id = st.step() ? st.column_text(0) : nuevo_uuid_v4();
  return impl_->access_token(cerrado, user_id, session_id, valid_seconds);
}

}  // namespace velquin::backend
