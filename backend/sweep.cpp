// Packages that are over: expired, revoked, or used up once the last claim's read window has
// closed. The sweep gives each its final state ("caducado", "agotado" or "revocado"), removes
// its object, unfinished upload parts and read windows, and forgets rows 30 days past their
// expiry. It runs at start and then every Options::sweep_interval_seconds.
//
// The service role can instead ask for the list (rpc/paquetes_terminados) and remove the
// objects through storage itself, as the hosted project's clean-up job does.

#include "backend_internal.h"

#include <chrono>
#include <condition_variable>

namespace velquin::backend {
namespace fs = std::filesystem;

namespace {

constexpr const char* kBucket = "archivos-cifrados";
constexpr const char* kListFunction = "paquetes_terminados";

struct OverPackage {
  std::string id;
  std::string state;  // the final one
  bool has_object = false;
};

}  // namespace

struct LocalBackend::Impl::Sweeper {
  std::mutex mu;
  std::condition_variable wake;
  bool stop = false;
  std::thread thread;
};

namespace {

void copy_owner(sqlite::Database& db, const std::string& package_id) {
  db.prepare(
        "INSERT INTO propietarios_paquetes(paquete_id, propietario) "
        "SELECT name, owner FROM objects WHERE bucket = ?1 AND name = ?2 AND owner IS NOT NULL "
        "AND owner <> '' ON CONFLICT(paquete_id) DO NOTHING")
      .bind(1, std::string(kBucket))
      .bind(2, package_id)
      .run();
}

// Gives every package that is over its final state, remembers the owners of their objects and
// returns them. Needs `mu` held (through the caller).
std::vector<OverPackage> close_over_packages(sqlite::Database& db) {
  const std::int64_t now = ahora_unix();
  auto st = db.prepare(
      "SELECT a.id, a.estado, a.descargas_actuales >= a.limite_descargas, "
      "julianday(a.expira_en) <= julianday('now'), "
      "EXISTS(SELECT 1 FROM descargas_autorizadas d WHERE d.paquete_id = a.id "
      "AND d.valido_hasta > ?1), "
      "EXISTS(SELECT 1 FROM objects o WHERE o.bucket = ?2 AND o.name = a.id), "
      "EXISTS(SELECT 1 FROM tus_uploads u WHERE u.bucket = ?2 AND u.name = a.id), "
      "EXISTS(SELECT 1 FROM descargas_autorizadas d WHERE d.paquete_id = a.id) "
      "FROM archivos_seguros a");
  st.bind(1, now).bind(2, std::string(kBucket));
  std::vector<OverPackage> over;
  while (st.step()) {
    const std::string state = st.column_text(1);
    const bool used_up = st.column_int(2) != 0 || state == "agotado";
    const bool expired = st.column_int(3) != 0 || state == "caducado";
    const bool window_open = st.column_int(4) != 0;
    const bool has_object = st.column_int(5) != 0;
    const bool leftovers = has_object || st.column_int(6) != 0 || st.column_int(7) != 0;
    const bool revoked = state == "revocado";
    // A download under way keeps its window, even past the expiry it started before.
    if (!revoked && (window_open || (!used_up && !expired))) continue;
    const std::string final_state = revoked ? "revocado" : used_up ? "agotado" : "caducado";
    if (!leftovers && final_state == state) continue;
    over.push_back({st.column_text(0), final_state, has_object});
  }
  for (const OverPackage& p : over) {
    copy_owner(db, p.id);
    db.prepare("UPDATE archivos_seguros SET estado = ?2 WHERE id = ?1 AND estado <> ?2")
        .bind(1, p.id)
        .bind(2, p.state)
        .run();
  }
  return over;
}

}  // namespace

void LocalBackend::Impl::remember_owner(const Cerrado&, const std::string& package_id) {
  copy_owner(*db, package_id);
}

void LocalBackend::Impl::add_sweep_rpcs() {
  // Owners of packages whose objects are gone, so that they can still ask about them.
  db->exec(
      "CREATE TABLE IF NOT EXISTS propietarios_paquetes("
      "paquete_id TEXT PRIMARY KEY, propietario TEXT NOT NULL)");

  // The packages that are over and still have an object, for the service role's clean-up:
  // [{"id": "...", "estado": "caducado"}, ...]. Like a function granted to service_role only.
  rpc_functions[kListFunction] = [this](const Caller& caller, const json& args,
                                        httplib::Response& res) {
    if (caller.kind != Caller::Kind::service) {
      ojson body{{"code", "42501"},
                 {"details", nullptr},
                 {"hint", nullptr},
                 {"message", std::string("permission denied for function ") + kListFunction}};
      if (caller.kind != Caller::Kind::user) res.set_header("WWW-Authenticate", "Bearer");
      return set_json(res, caller.kind == Caller::Kind::user ? 403 : 401, body);
    }
    if (!args.empty()) {
      return set_json(res, 404,
                      ojson{{"code", "PGRST202"},
                            {"details", nullptr},
                            {"hint", nullptr},
                            {"message", std::string("Could not find the function public.") +
                                            kListFunction + " in the schema cache"}});
    }
    ojson out = ojson::array();
    const Cerrado cerrado(mu);
    for (const OverPackage& p : close_over_packages(*db)) {
      if (p.has_object) out.push_back(ojson{{"id", p.id}, {"estado", p.state}});
    }
    set_json(res, 200, out);
  };
}

namespace {

// One pass of the sweep; needs `mu` held. Returns the number of objects removed.
std::size_t sweep_once(sqlite::Database& db, const fs::path& objects_dir,
                       const fs::path& uploads_dir) {
  std::size_t removed = 0;
  const std::vector<OverPackage> over = close_over_packages(db);
  std::error_code ec;
  for (const OverPackage& p : over) {
    auto obj = db.prepare("SELECT file FROM objects WHERE bucket = ?1 AND name = ?2");
    obj.bind(1, std::string(kBucket)).bind(2, p.id);
    if (obj.step()) {
      fs::remove(objects_dir / obj.column_text(0), ec);
      ++removed;
    }
    db.prepare("DELETE FROM objects WHERE bucket = ?1 AND name = ?2")
        .bind(1, std::string(kBucket))
        .bind(2, p.id)
        .run();
    auto parts = db.prepare("SELECT version FROM tus_uploads WHERE bucket = ?1 AND name = ?2");
    parts.bind(1, std::string(kBucket)).bind(2, p.id);
    while (parts.step()) fs::remove(uploads_dir / (parts.column_text(0) + ".part"), ec);
    db.prepare("DELETE FROM tus_uploads WHERE bucket = ?1 AND name = ?2")
        .bind(1, std::string(kBucket))
        .bind(2, p.id)
        .run();
    db.prepare("DELETE FROM descargas_autorizadas WHERE paquete_id = ?1").bind(1, p.id).run();
  }
  // Rows long past their expiry, once nothing of theirs is left.
  db.exec(
      "DELETE FROM propietarios_paquetes WHERE paquete_id IN (SELECT a.id FROM archivos_seguros "
      "a WHERE julianday(a.expira_en) < julianday('now') - 30 AND NOT EXISTS(SELECT 1 FROM "
      "objects o WHERE o.bucket = 'archivos-cifrados' AND o.name = a.id))");
  db.exec(
      "DELETE FROM descargas_autorizadas WHERE paquete_id IN (SELECT a.id FROM archivos_seguros "
      "a WHERE julianday(a.expira_en) < julianday('now') - 30)");
  db.exec(
      "DELETE FROM archivos_seguros WHERE julianday(expira_en) < julianday('now') - 30 AND NOT "
      "EXISTS(SELECT 1 FROM objects o WHERE o.bucket = 'archivos-cifrados' AND o.name = "
      "archivos_seguros.id)");
  return removed;
}

}  // namespace

void LocalBackend::Impl::start_sweeper() {
  auto run = [this] {
    std::size_t removed = 0;
    try {
      const Cerrado cerrado(mu);
      removed = sweep_once(*db, objects_dir, uploads_dir);
    } catch (const std::exception& e) {
      if (opt.log) opt.log(std::string("sweep failed: ") + e.what());
      return;
    }
    if (removed > 0 && opt.log) {
      opt.log("sweep: removed " + std::to_string(removed) + " package object(s)");
    }
  };
  run();
  if (opt.sweep_interval_seconds <= 0) return;
  sweeper = std::make_shared<Sweeper>();
  sweeper->thread = std::thread([this, run, s = sweeper.get()] {
    std::unique_lock lock(s->mu);
    const auto every = std::chrono::seconds(opt.sweep_interval_seconds);
    while (!s->wake.wait_for(lock, every, [s] { return s->stop; })) {
      lock.unlock();
      run();
      lock.lock();
    }
  });
}

void LocalBackend::Impl::stop_sweeper() {
  if (!sweeper) return;
  {
    std::lock_guard lock(sweeper->mu);
    sweeper->stop = true;
  }
  sweeper->wake.notify_all();
  if (sweeper->thread.joinable()) sweeper->thread.join();
  sweeper.reset();
}

}  // namespace velquin::backend
