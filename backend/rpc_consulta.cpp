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

}  // namespace

void LocalBackend::Impl::add_lookup_routes() {
  // Registered before the claim's catch-all RPC route, which would otherwise answer first.
  server->Post(kLookupPath, api([this](const httplib::Request& req, httplib::Response& res) {
                 const Caller caller = identify(req);
                 if (caller.kind == Caller::Kind::invalid) {
                   return rpc_error(res, 401, caller.check.expired ? "PGRST303" : "PGRST301",
                                    caller.check.expired ? "JWT expired" : caller.check.error);
                 }
                 const json body = parse_client_json(req.body.empty() ? "{}" : req.body);
                 if (body.is_discarded() || !body.is_object()) {
                   return rpc_error(res, 400, "PGRST102", "Empty or invalid json");
                 }
                 if (body.size() != 1 || !body.contains("p_id")) {
                   return rpc_error(res, 404, "PGRST202",
                                    "Could not find the function public.consultar_paquete "
                                    "with the given arguments in the schema cache");
                 }
                 const auto id = canonical_uuid(body["p_id"]);
                 set_json(res, 200, id ? look_up_package(*id) : ojson{{"encontrado", false}});
               }));
}

ojson LocalBackend::Impl::look_up_package(const std::string& id) {
  const Cerrado cerrado(mu);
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
