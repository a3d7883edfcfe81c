// The recipient's look-up before a claim, under /rest/v1/rpc/consultar_paquete: a package's
// public fields (state, size, expiry, downloads left) for anyone holding the project key. It
// reads only, so link previews and repeated looks spend nothing. The hosted project does the
// same in SQL (supabase/schema.sql).
//
//   {"encontrado": true, "estado": "...", "tamano_bytes": n, "expira_en": "...",
//    "descargas_restantes": n}   or   {"encontrado": false}
//
// An unknown ID and text that is not an ID get the same answer, with nothing about why.

#include "backend_internal.h"

#include <algorithm>
#include <optional>

namespace velquin::backend {
namespace {

constexpr const char* kLookupPath = "/rest/v1/rpc/consultar_paquete";

// The canonical lower-case form of a package ID, or nothing.
std::optional<std::string> package_id(const json& arg) {
  if (!arg.is_string()) return std::nullopt;
  std::string s = arg.get<std::string>();
  if (s.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char& c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
      continue;
    }
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return s;
}

void lookup_error(httplib::Response& res, int status, const std::string& code,
                  const std::string& message) {
  ojson body;
  body["code"] = code;
  body["details"] = nullptr;
  body["hint"] = nullptr;
  body["message"] = message;
  if (status == 401) res.set_header("WWW-Authenticate", "Bearer");
  set_json(res, status, body);
}

}  // namespace

void LocalBackend::Impl::add_lookup_routes() {
  // Registered before the claim's catch-all RPC route, which would otherwise answer first.
  server->Post(kLookupPath, api([this](const httplib::Request& req, httplib::Response& res) {
                 const Caller caller = identify(req);
                 if (caller.kind == Caller::Kind::invalid) {
                   return lookup_error(res, 401, caller.check.expired ? "PGRST303" : "PGRST301",
                                       caller.check.expired ? "JWT expired" : caller.check.error);
                 }
                 const json body = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
                 if (body.is_discarded() || !body.is_object()) {
                   return lookup_error(res, 400, "PGRST102", "Empty or invalid json");
                 }
                 if (body.size() != 1 || !body.contains("p_id")) {
                   return lookup_error(res, 404, "PGRST202",
                                       "Could not find the function public.consultar_paquete "
                                       "with the given arguments in the schema cache");
                 }
                 const auto id = package_id(body["p_id"]);
                 set_json(res, 200, id ? look_up_package(*id) : ojson{{"encontrado", false}});
               }));
}

ojson LocalBackend::Impl::look_up_package(const std::string& id) {
  std::lock_guard lock(mu);
  auto row = db->prepare(
      "SELECT estado, tamano_bytes, expira_en, limite_descargas - descargas_actuales, "
      "julianday(expira_en) <= julianday('now') FROM archivos_seguros WHERE id = ?1");
  row.bind(1, id);
  if (!row.step()) return ojson{{"encontrado", false}};
  const bool expired = row.column_int(4) != 0;
  return ojson{{"encontrado", true},
               {"estado", expired ? std::string("caducado") : row.column_text(0)},
               {"tamano_bytes", row.column_int(1)},
               {"expira_en", row.column_text(2)},
               {"descargas_restantes", std::max<std::int64_t>(0, row.column_int(3))}};
}

}  // namespace velquin::backend
