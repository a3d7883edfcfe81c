// What the owner of a package (the user whose token uploaded its object) may ask and do, under
// /rest/v1/rpc/: revoke it, and learn the state of the packages listed in the local history.
// The hosted project has the same functions in SQL (supabase/migrations/).
//
//   revocar_paquete {"p_id": "..."}
//     -> {"revocado": true} or {"revocado": false, "motivo": "no_autorizado" | "caducado" |
//        "agotado"}
//   estado_mis_paquetes {"p_ids": ["...", ...]}
//     -> [{"id", "estado", "descargas_actuales", "limite_descargas", "expira_en"}, ...] for the
//        caller's packages only; others are simply absent.

#include "backend_internal.h"

#include <optional>

namespace velquin::backend {
namespace {

// Signed-in users only, as a function granted to `authenticated` alone; true after refusing.
bool refuse_unless_user(const Caller& caller, const std::string& function, httplib::Response& res) {
  if (caller.kind == Caller::Kind::user) return false;
  rpc_error(res, caller.kind == Caller::Kind::service ? 403 : 401, "42501",
            "permission denied for function " + function);
  return true;
}

// Exactly the one argument `name`; true after refusing.
bool refuse_arguments(const json& args, const std::string& function, const char* name,
                      httplib::Response& res) {
  if (args.size() == 1 && args.contains(name)) return false;
  std::string given;
  for (const auto& [k, v] : args.items()) {
    (void)v;
    given += (given.empty() ? "" : ", ") + k;
  }
  rpc_error(
      res, 404, "PGRST202",
      "Could not find the function public." + function + "(" + given + ") in the schema cache",
      "Perhaps you meant to call the function public." + function + "(" + name + ")");
  return true;
}

void bad_uuid(httplib::Response& res, const json& v) {
  rpc_error(res, 400, "22P02",
            "invalid input syntax for type uuid: \"" +
                (v.is_string() ? v.get<std::string>() : v.dump()) + "\"");
}

// The owner of a package: its object's, or the one remembered once the object went.
constexpr const char* kOwnerSql =
    "COALESCE((SELECT owner FROM objects WHERE bucket = 'archivos-cifrados' AND name = ?1), "
    "(SELECT propietario FROM propietarios_paquetes WHERE paquete_id = ?1))";

}  // namespace

void LocalBackend::Impl::add_owner_rpcs() {
  rpc_functions["revocar_paquete"] = [this](const Caller& caller, const json& args,
                                            httplib::Response& res) {
    const std::string fn = "revocar_paquete";
    if (refuse_unless_user(caller, fn, res) || refuse_arguments(args, fn, "p_id", res)) return;
    const auto id = canonical_uuid(args["p_id"]);
    if (!id) return bad_uuid(res, args["p_id"]);

    const Cerrado cerrado(mu);
    auto st = db->prepare(std::string("SELECT ") + kOwnerSql +
                          ", (SELECT estado FROM archivos_seguros WHERE id = ?1), "
                          "(SELECT julianday(expira_en) <= julianday('now') FROM "
                          "archivos_seguros WHERE id = ?1), "
                          "(SELECT descargas_actuales >= limite_descargas FROM "
                          "archivos_seguros WHERE id = ?1), "
                          "EXISTS(SELECT 1 FROM descargas_autorizadas WHERE paquete_id = ?1 "
                          "AND valido_hasta > ?2)");
    st.bind(1, *id).bind(2, ahora_unix());
    // Someone else's package and one that does not exist look the same.
    if (!st.step() || st.column_is_null(0) || st.column_text(0) != caller.user_id ||
        st.column_is_null(1)) {
      return set_json(res, 200, ojson{{"revocado", false}, {"motivo", "no_autorizado"}});
    }
    const std::string state = st.column_text(1);
    const bool expired = st.column_int(2) != 0;
    const bool used_up = st.column_int(3) != 0 || state == "agotado";
    const bool window_open = st.column_int(4) != 0;
    if (state != "revocado") {
      // A package that is over already keeps the state that says how it ended.
      if (used_up && !window_open) {
        return set_json(res, 200, ojson{{"revocado", false}, {"motivo", "agotado"}});
      }
      if (expired || state == "caducado") {
        return set_json(res, 200, ojson{{"revocado", false}, {"motivo", "caducado"}});
      }
    }
    remember_owner(cerrado, *id);
    db->prepare("UPDATE archivos_seguros SET estado = 'revocado' WHERE id = ?1").bind(1, *id).run();
    db->prepare("DELETE FROM descargas_autorizadas WHERE paquete_id = ?1").bind(1, *id).run();
    set_json(res, 200, ojson{{"revocado", true}});
  };

  rpc_functions["estado_mis_paquetes"] = [this](const Caller& caller, const json& args,
                                                httplib::Response& res) {
    const std::string fn = "estado_mis_paquetes";
    if (refuse_unless_user(caller, fn, res) || refuse_arguments(args, fn, "p_ids", res)) return;
    const json& list = args["p_ids"];
    if (!list.is_array()) {
      return rpc_error(res, 400, "22P02", "malformed array literal: \"" + list.dump() + "\"");
    }
    std::vector<std::string> ids;
    for (const json& v : list) {
      const auto id = canonical_uuid(v);
      if (!id) return bad_uuid(res, v);
      ids.push_back(*id);
    }
    ojson out = ojson::array();
    const Cerrado cerrado(mu);
    auto st = db->prepare(std::string("SELECT id, CASE WHEN estado = 'activo' AND "
                                      "julianday(expira_en) <= julianday('now') THEN 'caducado' "
                                      "ELSE estado END, descargas_actuales, limite_descargas, "
                                      "expira_en, ") +
                          kOwnerSql + " FROM archivos_seguros WHERE id = ?1");
    std::set<std::string> seen;
    for (const std::string& id : ids) {
      if (!seen.insert(id).second) continue;
      st.reset();
      st.bind(1, id);
      if (!st.step() || st.column_is_null(5) || st.column_text(5) != caller.user_id) continue;
      out.push_back(ojson{{"id", st.column_text(0)},
                          {"estado", st.column_text(1)},
                          {"descargas_actuales", st.column_int(2)},
                          {"limite_descargas", st.column_int(3)},
                          {"expira_en", st.column_text(4)}});
    }
    set_json(res, 200, out);
  };
}

}  // namespace velquin::backend
