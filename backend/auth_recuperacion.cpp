// Password recovery, POST /auth/v1/recover: the same empty reply whether or not an account
// has the address, so the route tells no one which addresses are registered. For an account it
// draws a one-time token (kept only as its digest, valid for an hour, replacing any earlier one)
// and, where the hosted service would mail the link, writes it to the log. The page the link
// opens is served by auth_nueva_contrasena.cpp.

#include "backend_internal.h"
#include "base/base64.h"
#include "base/secure_random.h"

namespace velquin::backend {
namespace {

constexpr std::int64_t kRecoveryTokenSeconds = 3600;

std::string new_recovery_token() {
  const std::vector<unsigned char> raw = bytes_aleatorios(24);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

}  // namespace

void LocalBackend::Impl::add_recovery_routes() {
  // The link names the address the server listens on, never the request's Host header: a
  // caller must not be able to point someone else's link at a server of its choosing.
  auto own_address = [this] {
    const std::string host =
        opt.host.find(':') != std::string::npos ? "[" + opt.host + "]" : opt.host;
    return std::string(tls ? "https" : "http") + "://" + host + ":" + std::to_string(bound_port);
  };
  {
    const Cerrado cerrado(mu);
    db->exec(
        "CREATE TABLE IF NOT EXISTS recovery_tokens(token_hash TEXT PRIMARY KEY, "
        "user_id TEXT NOT NULL UNIQUE REFERENCES users(id) ON DELETE CASCADE, "
        "created_at TEXT NOT NULL, expires_at INTEGER NOT NULL)");
  }

  server->Post("/auth/v1/recover",
               api([this, own_address](const httplib::Request& req, httplib::Response& res) {
                 const auto body = parse_auth_body(req, res);
                 if (!body) return;
                 const auto field = body->find("email");
                 if (field != body->end() && !field->is_string() && !field->is_null()) {
                   auth_error_reply(req, res, 400, "bad_json",
                                    "Could not parse request body as JSON: email must be text");
                   return;
                 }
                 const std::string email = field != body->end() && field->is_string()
                                               ? minusculas(field->get<std::string>())
                                               : std::string{};
                 if (email.empty()) {
                   auth_error_reply(req, res, 422, "validation_failed",
                                    "Password recovery requires an email");
                   return;
                 }
                 if (const std::string problem = auth_email_problem(email); !problem.empty()) {
                   auth_error_reply(req, res, 400, "validation_failed", problem);
                   return;
                 }

                 std::string link;
                 {
                   const Cerrado cerrado(mu);
                   auto st = db->prepare("SELECT id FROM users WHERE email = ?1");
                   st.bind(1, email);
                   if (st.step()) {
                     const std::string user_id = st.column_text(0);
                     const std::string token = new_recovery_token();
                     db->prepare(
                           "INSERT INTO recovery_tokens(token_hash, user_id, created_at, "
                           "expires_at) VALUES(?1, ?2, ?3, ?4) ON CONFLICT(user_id) DO UPDATE "
                           "SET token_hash = excluded.token_hash, created_at = "
                           "excluded.created_at, expires_at = excluded.expires_at")
                         .bind(1, sha256_hex(token))
                         .bind(2, user_id)
                         .bind(3, hora_iso_utc_z(ahora_utc()))
                         .bind(4, ahora_unix() + kRecoveryTokenSeconds)
                         .run();
                     link = own_address() + "/auth/v1/verify?token=" + token + "&type=recovery";
                   }
                 }
                 // The address passed the e-mail check: it holds no line breaks or controls.
                 if (!link.empty() && opt.log) {
                   opt.log("password recovery link for " + email + ": " + link);
                 }
                 echo_auth_version(req, res);
                 set_json(res, 200, json::object());
               }));
  add_new_password_routes();
}

}  // namespace velquin::backend
