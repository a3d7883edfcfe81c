// The page a password-recovery link opens, and the form on it that sets the new password.
// Opening the link changes nothing (link previews and scanners may open it too); only the
// form's submission spends the token. The token is looked up by its digest, as it is stored.

#include "auth_nueva_contrasena.h"

#include "backend_internal.h"
#include "formulario_urlencoded.h"
#include "pagina_contrasena.h"
#include "regla_contrasena.h"

namespace velquin::backend {
namespace {

// new_recovery_token() draws 24 bytes, 32 characters in Base64url.
constexpr std::size_t kLargoToken = 32;

bool forma_de_token(std::string_view token) {
  if (token.size() != kLargoToken) return false;
  for (const char c : token) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Whether the token is one a recovery request handed out, not yet spent and not expired.
bool token_vivo(const Cerrado&, sqlite::Database& db, std::string_view token) {
  if (!forma_de_token(token)) return false;
  auto st = db.prepare("SELECT 1 FROM recovery_tokens WHERE token_hash = ?1 AND expires_at > ?2");
  st.bind(1, sha256_hex(token)).bind(2, ahora_unix());
  return st.step();
}

// What to tell the user about the two fields, or "" when the password may be stored.
std::string aviso_contrasena(const std::string& contrasena, const std::string& confirmacion) {
  if (contrasena != confirmacion)
    return "Las contraseñas no coinciden. Escríbela igual en los dos campos.";
  switch (fallo_contrasena(contrasena)) {
    case FalloContrasena::vacia:
      return "Escribe la contraseña nueva en los dos campos.";
    case FalloContrasena::corta:
      return "La contraseña es demasiado corta: debe tener al menos 6 caracteres.";
    case FalloContrasena::larga:
      return "La contraseña es demasiado larga: puede tener como mucho 72 caracteres.";
    case FalloContrasena::ninguno:
      break;
  }
  return "";
}

// BEGIN ... COMMIT; rolled back when left without confirmar() (a refusal or an exception).
class Transaccion {
 public:
  Transaccion(const Cerrado&, sqlite::Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }
  ~Transaccion() {
    if (hecha_) return;
    try {
      db_.exec("ROLLBACK");
    } catch (const sqlite::Error&) {
      // Nothing was committed; the connection rolls back on its own when it cannot.
    }
  }
  Transaccion(const Transaccion&) = delete;
  Transaccion& operator=(const Transaccion&) = delete;
  void confirmar() {
    db_.exec("COMMIT");
    hecha_ = true;
  }

 private:
  sqlite::Database& db_;
  bool hecha_ = false;
};

// Spends the token and stores the new password hash in one transaction; false when the token
// is no longer live (spent meanwhile by another submission, or expired). Every session of the
// account ends with it: whoever knew the old password keeps no way in.
bool poner_contrasena(const Cerrado& cerrado, sqlite::Database& db, std::string_view token,
                      const std::string& hash) {
  Transaccion t(cerrado, db);
  std::string user_id;
  {
    // The delete itself decides which of two submissions of one token wins.
    auto st = db.prepare(
        "DELETE FROM recovery_tokens WHERE token_hash = ?1 AND expires_at > ?2 "
        "RETURNING user_id");
    st.bind(1, sha256_hex(token)).bind(2, ahora_unix());
    if (!st.step()) return false;
    user_id = st.column_text(0);
    st.run();
  }
  db.prepare("UPDATE users SET password_hash = ?2, updated_at = ?3 WHERE id = ?1")
      .bind(1, user_id)
      .bind(2, hash)
      .bind(3, hora_iso_utc_z(ahora_utc()))
      .run();
  db.prepare("DELETE FROM refresh_tokens WHERE user_id = ?1").bind(1, user_id).run();
  db.prepare("DELETE FROM sessions WHERE user_id = ?1").bind(1, user_id).run();
  t.confirmar();
  return true;
}

}  // namespace

bool ruta_sin_clave(std::string_view path) {
  return path == kRutaVerificar || path == kRutaNuevaContrasena;
}

void LocalBackend::Impl::add_new_password_routes() {
  server->Get(
      std::string(kRutaVerificar), [this](const httplib::Request& req, httplib::Response& res) {
        const std::string token = req.get_param_value("token");
        bool vivo = false;
        if (req.get_param_value_count("token") == 1 && req.get_param_value_count("type") == 1 &&
            req.get_param_value("type") == "recovery") {
          const Cerrado cerrado(mu);
          vivo = token_vivo(cerrado, *db, token);
        }
        if (vivo) {
          responder_pagina(res, 200, pagina_formulario(token, ""));
        } else {
          responder_pagina(res, 400, pagina_enlace_no_valido());
        }
        record(req, res, false);
      });

  server->Post(std::string(kRutaNuevaContrasena), [this](const httplib::Request& req,
                                                         httplib::Response& res) {
    std::optional<std::map<std::string, std::string>> campos;
    if (es_formulario_urlencoded(req.get_header_value("Content-Type"))) {
      campos = leer_formulario(req.body);
    }
    auto campo = [&campos](const char* nombre) {
      const auto it = campos->find(nombre);
      return it == campos->end() ? std::string{} : it->second;
    };
    const std::string token = campos ? campo("token") : std::string{};
    bool vivo = false;
    if (campos) {
      const Cerrado cerrado(mu);
      vivo = token_vivo(cerrado, *db, token);
    }
    if (!vivo) {
      responder_pagina(res, 400, pagina_enlace_no_valido());
    } else if (const std::string aviso =
                   aviso_contrasena(campo("contrasena"), campo("confirmacion"));
               !aviso.empty()) {
      responder_pagina(res, 422, pagina_formulario(token, aviso));
    } else {
      // Hashing is slow on purpose; keep it outside the lock.
      const std::string hash = hash_password(campo("contrasena"), opt.pbkdf2_iterations);
      const Cerrado cerrado(mu);
      if (poner_contrasena(cerrado, *db, token, hash)) {
        responder_pagina(res, 200, pagina_contrasena_cambiada());
      } else {
        responder_pagina(res, 400, pagina_enlace_no_valido());
      }
    }
    // The library also reads a form body into the parameters: the passwords stay out of the
    // request record.
    httplib::Request visto = req;
    visto.params.clear();
    record(visto, res, false);
  });
}

}  // namespace velquin::backend
