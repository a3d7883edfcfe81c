// The claim that opens a package for its recipient, under /rest/v1/rpc/reclamar_paquete, and
// the storage read rule that depends on it. The hosted project does the same in SQL
// (supabase/schema.sql): a claim is checked and counted in one step, and opens the package's
// object to anonymous readers for a short window.

#include "backend_internal.h"

#include <algorithm>
#include <optional>

namespace velquin::backend {
namespace {

// The only function name the catch-all RPC route answers itself. Any other name either goes to
// `rpc_functions` or gets a 404.
constexpr const char* kClaimFunction = "reclamar_paquete";
// Anonymous callers may read objects only in this bucket, and only while a claim's window is open.
constexpr const char* kBucket = "archivos-cifrados";

ojson refusal(const char* reason) { return ojson{{"permitido", false}, {"motivo", reason}}; }

}  // namespace

// Accepts only the 36-character dashed form, with a dash at 8, 13, 18 and 23 and hex digits
// elsewhere. Uppercase hex is lowered, so "ABCDEF00-…" and "abcdef00-…" find the same row.
std::optional<std::string> canonical_uuid(const std::string& s) {
  if (s.size() != 36) return std::nullopt;
  std::string out = s;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    char& c = out[i];
    if (dash) {
      if (c != '-') return std::nullopt;
      continue;
    }
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return out;
}

void rpc_error(httplib::Response& res, int status, const std::string& code,
               const std::string& message, const json& hint) {
  ojson body;
  body["code"] = code;
  body["details"] = nullptr;
  body["hint"] = hint;
  body["message"] = message;
  // Only a 401 carries the Bearer challenge. Other statuses send the body alone.
  if (status == 401) res.set_header("WWW-Authenticate", "Bearer");
  set_json(res, status, body);
}

// A number, null or object as the ID is refused here, just like a malformed string.
std::optional<std::string> canonical_uuid(const json& value) {
  if (!value.is_string()) return std::nullopt;
  return canonical_uuid(value.get<std::string>());
}

void LocalBackend::Impl::add_rpc_routes() {
  // Read windows opened by claims: until when (Unix seconds) a package's object may be read
  // without a user token.
  db->exec(
      "CREATE TABLE IF NOT EXISTS descargas_autorizadas("
      "paquete_id TEXT PRIMARY KEY, valido_hasta INTEGER NOT NULL)");

  server->Post(
      R"(/rest/v1/rpc/([^/]+))", api([this](const httplib::Request& req, httplib::Response& res) {
        const Caller caller = identify(req);
        if (caller.kind == Caller::Kind::invalid) {
          return rpc_error(res, 401, caller.check.expired ? "PGRST303" : "PGRST301",
                           caller.check.expired ? "JWT expired" : caller.check.error);
        }
        const std::string name = req.matches[1];
        // An empty body counts as `{}`. A call with no arguments therefore reaches the argument
        // check and gets a 404, not a 400.
        const json body = parse_client_json(req.body.empty() ? "{}" : req.body);
        if (body.is_discarded() || !body.is_object()) {
          return rpc_error(res, 400, "PGRST102", "Empty or invalid json");
        }
        // Registered functions are looked up before the claim, so they answer their own names
        // whatever their arguments.
        if (const auto f = rpc_functions.find(name); f != rpc_functions.end()) {
          return f->second(caller, body, res);
        }
        // The claim takes exactly `p_id`. A body like {"p_id": "…", "x": 1} is reported as
        // "public.reclamar_paquete(p_id, x)" not found.
        if (name != kClaimFunction || body.size() != 1 || !body.contains("p_id")) {
          std::string args;
          for (const auto& [k, v] : body.items()) {
            (void)v;
            args += (args.empty() ? "" : ", ") + k;
          }
          return rpc_error(
              res, 404, "PGRST202",
              "Could not find the function public." + name + "(" + args + ") in the schema cache",
              "Perhaps you meant to call the function public." + std::string(kClaimFunction) +
                  "(p_id)");
        }
        const json& arg = body["p_id"];
        const auto id = canonical_uuid(arg);
        if (!id) {
          return rpc_error(res, 400, "22P02",
                           "invalid input syntax for type uuid: \"" +
                               (arg.is_string() ? arg.get<std::string>() : arg.dump()) + "\"");
        }
        set_json(res, 200, claim_package(*id));
      }));
}

ojson LocalBackend::Impl::claim_package(const std::string& id) {
  const Cerrado cerrado(mu);
  // Every access to the database holds `mu`, so checking and counting cannot interleave with
  // another claim. An expiry that does not read as a time counts as past.
  auto row = db->prepare(
      "SELECT tamano_bytes, descargas_actuales, limite_descargas, estado, "
      "coalesce(julianday(expira_en) <= julianday('now'), 1), expira_en, "
      "CAST(strftime('%s', expira_en) AS INTEGER) FROM archivos_seguros WHERE id = ?1");
  row.bind(1, id);
  // Refusals are checked in a fixed order: revoked wins over expired, and expired wins over used
  // up.
  if (!row.step()) return refusal("no_encontrado");
  const std::int64_t size = row.column_int(0);
  const std::int64_t count = row.column_int(1);
  const std::int64_t limit = row.column_int(2);
  const std::string state = row.column_text(3);
  const bool expired = row.column_int(4) != 0;
  const std::string expires = row.column_text(5);
  const std::int64_t expires_unix = row.column_int(6);
  if (state == "revocado") return refusal("revocado");
  // Only an `activo` row is moved to `caducado`, so an `agotado` row keeps the state that says how
  // it ended.
  if (expired || state == "caducado") {
    db->prepare(
          "UPDATE archivos_seguros SET estado = 'caducado' WHERE id = ?1 AND estado = "
          "'activo'")
        .bind(1, id)
        .run();
    return refusal("caducado");
  }
  if (state == "agotado" || count >= limit) return refusal("agotado");
  // Any state other than the four named ones is refused without changing the row.
  if (state != "activo") return refusal("no_disponible");

  // The window never outlasts the package.
  const std::int64_t until = std::min(ahora_unix() + opt.read_window_seconds, expires_unix);
  // The count and the read window are written together or not at all.
  db->exec("BEGIN");
  try {
    // Reaching the limit marks the row `agotado`. With a limit of 3 and a count of 2, this claim
    // makes 3, and the next one is refused.
    db->prepare(
          "UPDATE archivos_seguros SET descargas_actuales = descargas_actuales + 1, "
          "estado = CASE WHEN descargas_actuales + 1 >= limite_descargas THEN 'agotado' "
          "ELSE estado END WHERE id = ?1")
        .bind(1, id)
        .run();
    // A repeat claim replaces the package's window rather than adding to it, keeping one row per
    // package.
    db->prepare(
          "INSERT INTO descargas_autorizadas(paquete_id, valido_hasta) VALUES(?1, ?2) "
          "ON CONFLICT(paquete_id) DO UPDATE SET valido_hasta = excluded.valido_hasta")
        .bind(1, id)
        .bind(2, until)
        .run();
    db->exec("COMMIT");
  } catch (...) {
    db->exec("ROLLBACK");
    throw;
  }
  return ojson{{"permitido", true},
               {"tamano_bytes", size},
               {"lectura_hasta", hora_iso_utc(Instante{std::chrono::seconds{until}})},
               {"expira_en", expires}};
}

// A user may read only objects they own, in any bucket. An anonymous caller may read only
// `kBucket` objects whose name matches a package ID with an open window. Every other kind of
// caller is refused.
bool LocalBackend::Impl::may_read(const Cerrado&, const Caller& caller, const std::string& bucket,
                                  const std::string& name, const std::string& owner) {
  if (caller.kind == Caller::Kind::user) return owner == caller.user_id;
  if (caller.kind != Caller::Kind::anon || bucket != kBucket) return false;
  auto st = db->prepare("SELECT valido_hasta FROM descargas_autorizadas WHERE paquete_id = ?1");
  st.bind(1, name);
  // The comparison is strict, so a window ending at the current second is already closed.
  return st.step() && st.column_int(0) > ahora_unix();
}

}  // namespace velquin::backend
