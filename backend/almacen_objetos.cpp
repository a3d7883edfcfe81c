/*
 * Keeps storage objects and resumable uploads as SQLite rows plus files in three directories:
 * whole objects named by a fresh uuid, part files named by the upload's version, and temporary
 * standard-upload files. A standard upload is written to archivo_temporal, and guardar renames it
 * into the object directory and upserts its row. A resumable upload is recorded by crear_subida,
 * and its part file's size serves as its offset. terminar_subida hands that file to guardar or
 * drops it, then records the upload in tus_finished so later offset queries still answer. The
 * in-progress set lives only in memory and keeps two writers off one upload.
 */
#include "almacen_objetos.h"

#include "base/descriptores.h"
#include "base/secure_random.h"
#include "base/time_format.h"

#include <cstdio>
#include <utility>

namespace velquin::backend {
namespace fs = std::filesystem;

AlmacenObjetos::AlmacenObjetos(sqlite::Database& db, fs::path objetos, fs::path subidas,
                               fs::path temporales)
    : db_(db),
      objetos_(std::move(objetos)),
      subidas_(std::move(subidas)),
      temporales_(std::move(temporales)) {}

// Finished uploads are kept on disk, with an index on the expiry, so that neither memory nor
// the time to finish an upload grows with the number of uploads finished.
void AlmacenObjetos::crear_tablas(const Cerrado&) {
  db_.exec(
      "CREATE TABLE IF NOT EXISTS tus_finished(id TEXT PRIMARY KEY, owner TEXT NOT NULL, "
      "length INTEGER NOT NULL, expires_at INTEGER NOT NULL);"
      "CREATE INDEX IF NOT EXISTS tus_finished_expiry ON tus_finished(expires_at);");
}

std::optional<std::int64_t> AlmacenObjetos::limite_bucket(const Cerrado&,
                                                          const std::string& bucket) {
  auto st = db_.prepare("SELECT file_size_limit FROM buckets WHERE id = ?1");
  st.bind(1, bucket);
  if (!st.step()) return std::nullopt;
  // A NULL limit becomes -1 so that a bucket without a limit (-1) stays distinct from a missing
  // bucket (nullopt); a limit of 0 is returned as 0.
  return st.column_is_null(0) ? -1 : st.column_int(0);
}

std::optional<std::string> AlmacenObjetos::propietario(const Cerrado&, const std::string& bucket,
                                                       const std::string& name) {
  auto st = db_.prepare("SELECT owner FROM objects WHERE bucket = ?1 AND name = ?2");
  st.bind(1, bucket).bind(2, name);
  if (!st.step()) return std::nullopt;
  return st.column_text(0);
}

std::optional<ObjetoGuardado> AlmacenObjetos::objeto(const Cerrado&, const std::string& bucket,
                                                     const std::string& name) {
  auto st = db_.prepare(
      "SELECT file, size, content_type, cache_control, owner FROM objects "
      "WHERE bucket = ?1 AND name = ?2");
  st.bind(1, bucket).bind(2, name);
  if (!st.step()) return std::nullopt;
  // The file column holds a bare file name, joined here with the object directory.
  return ObjetoGuardado{objetos_ / st.column_text(0), st.column_int(1), st.column_text(2),
                        st.column_text(3), st.column_text(4)};
}

std::string AlmacenObjetos::guardar(const Cerrado&, const fs::path& archivo,
                                    const std::string& bucket, const std::string& name,
                                    std::int64_t tamano, const std::string& content_type,
                                    const std::string& cache_control,
                                    const std::string& propietario) {
  // A fresh uuid names the new file, so it never lands on the file of the object it replaces. The
  // throwing overload of rename fails before any row changes.
  const std::string id = nuevo_uuid_v4();
  fs::rename(archivo, objetos_ / id);
  std::optional<std::string> anterior;
  {
    // The previous file name must be read before the upsert below overwrites the file column.
    auto st = db_.prepare("SELECT file FROM objects WHERE bucket = ?1 AND name = ?2");
    st.bind(1, bucket).bind(2, name);
    if (st.step()) anterior = st.column_text(0);
  }
  // On conflict the existing row is updated in place, so created_at and rowid stay those of the
  // first upload while ?9 refreshes only updated_at. id and file both take the new uuid.
  db_.prepare(
         "INSERT INTO objects(bucket, name, id, file, size, content_type, cache_control, owner, "
         "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9) "
         "ON CONFLICT(bucket, name) DO UPDATE SET id = excluded.id, file = excluded.file, "
         "size = excluded.size, content_type = excluded.content_type, "
         "cache_control = excluded.cache_control, owner = excluded.owner, "
         "updated_at = excluded.updated_at")
      .bind(1, bucket)
      .bind(2, name)
      .bind(3, id)
      .bind(4, id)
      .bind(5, tamano)
      .bind(6, content_type)
      .bind(7, cache_control)
      .bind(8, propietario)
      .bind(9, hora_iso_utc_z(ahora_utc()))
      .run();
  // The old file is removed only after the row points at the new one. A failed removal is
  // swallowed through ec and leaves a stray file rather than an error.
  if (anterior) {
    std::error_code ec;
    fs::remove(objetos_ / *anterior, ec);
  }
  return id;
}

std::optional<nlohmann::ordered_json> AlmacenObjetos::quitar(const Cerrado&,
                                                             const std::string& bucket,
                                                             const std::string& name) {
  auto st = db_.prepare(
      "SELECT id, file, owner, created_at, updated_at, size, content_type FROM objects "
      "WHERE bucket = ?1 AND name = ?2");
  st.bind(1, bucket).bind(2, name);
  if (!st.step()) return std::nullopt;
  // The listing row is built from the statement before the DELETE runs; ordered_json keeps these
  // keys in the order written.
  nlohmann::ordered_json fila{
      {"bucket_id", bucket},
      {"name", name},
      {"owner", st.column_text(2)},
      {"id", st.column_text(0)},
      {"updated_at", st.column_text(4)},
      {"created_at", st.column_text(3)},
      {"metadata", {{"size", st.column_int(5)}, {"mimetype", st.column_text(6)}}}};
  // The file name is copied out before the row that holds it is deleted.
  const std::string archivo = st.column_text(1);
  db_.prepare("DELETE FROM objects WHERE bucket = ?1 AND name = ?2")
      .bind(1, bucket)
      .bind(2, name)
      .run();
  std::error_code ec;
  // Removal errors are ignored, so a missing file does not stop the deletion from being reported.
  fs::remove(objetos_ / archivo, ec);
  return fila;
}

std::vector<ObjectInfo> AlmacenObjetos::listar(const Cerrado&, const std::string& bucket) {
  std::vector<ObjectInfo> out;
  // rowid breaks ties between objects stamped with the same created_at. Because a replacement
  // keeps both values, a replaced object keeps its place in the list.
  auto st = db_.prepare(
      "SELECT name, id, size, content_type, owner, file FROM objects WHERE bucket = ?1 "
      "ORDER BY created_at, rowid");
  st.bind(1, bucket);
  while (st.step()) {
    out.push_back(ObjectInfo{bucket, st.column_text(0), st.column_text(1), st.column_int(2),
                             st.column_text(3), st.column_text(4), objetos_ / st.column_text(5)});
  }
  return out;
}

fs::path AlmacenObjetos::archivo_temporal() const {
  // Each call draws a new uuid, so concurrent standard uploads each write to their own file.
  return temporales_ / (nuevo_uuid_v4() + ".part");
}

void AlmacenObjetos::crear_subida(const Cerrado& c, const SubidaReanudable& u) {
  db_.prepare(
         "INSERT INTO tus_uploads(id, bucket, name, version, length, content_type, "
         "cache_control, owner, upsert, expires_at) "
         "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)")
      .bind(1, u.id)
      .bind(2, u.bucket)
      .bind(3, u.name)
      .bind(4, u.version)
      .bind(5, u.length)
      .bind(6, u.content_type)
      .bind(7, u.cache_control)
      .bind(8, u.owner)
      .bind(9, static_cast<std::int64_t>(u.upsert ? 1 : 0))
      .bind(10, u.expires_at)
      .run();
  // Opening with "wb" creates the part file empty, or truncates an existing one of the same
  // version, so the offset starts at 0.
  ArchivoUnico vacio(std::fopen(archivo_parcial(u).c_str(), "wb"));
  // The creating request holds the upload from here on, and liberar must later release it.
  marcar_en_curso(c, u.id);
}

std::optional<SubidaReanudable> AlmacenObjetos::subida(const Cerrado&, const std::string& id) {
  auto st = db_.prepare(
      "SELECT bucket, name, version, length, content_type, cache_control, owner, upsert, "
      "expires_at FROM tus_uploads WHERE id = ?1");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  SubidaReanudable u;
  u.id = id;
  u.bucket = st.column_text(0);
  u.name = st.column_text(1);
  u.version = st.column_text(2);
  u.length = st.column_int(3);
  u.content_type = st.column_text(4);
  u.cache_control = st.column_text(5);
  u.owner = st.column_text(6);
  // upsert is stored as 0 or 1, and any nonzero value reads back as true.
  u.upsert = st.column_int(7) != 0;
  u.expires_at = st.column_int(8);
  return u;
}

void AlmacenObjetos::borrar_subida(const Cerrado&, const SubidaReanudable& u) {
  // The row goes first and then the part file; a missing file is ignored.
  db_.prepare("DELETE FROM tus_uploads WHERE id = ?1").bind(1, u.id).run();
  std::error_code ec;
  fs::remove(archivo_parcial(u), ec);
}

AlmacenObjetos::Final AlmacenObjetos::terminar_subida(const Cerrado& c, const SubidaReanudable& u) {
  const auto dueno = propietario(c, u.bucket, u.name);
  // Rejected only when an object now exists and either upsert is off or it belongs to someone
  // else. For example, an object owned by "a" and an upsert upload by "b" gives ajeno, while any
  // existing object with upsert off gives ya_existe.
  const bool rechazada = dueno && (!u.upsert || *dueno != u.owner);
  if (!rechazada) {
    guardar(c, archivo_parcial(u), u.bucket, u.name, u.length, u.content_type, u.cache_control,
            u.owner);
  } else {
    std::error_code ec;
    fs::remove(archivo_parcial(u), ec);
  }
  // The upload row is removed on both branches, so a rejected upload cannot be resumed.
  db_.prepare("DELETE FROM tus_uploads WHERE id = ?1").bind(1, u.id).run();
  if (rechazada) return u.upsert ? Final::ajeno : Final::ya_existe;
  // Only stored uploads are remembered as finished, and they keep the upload's own expiry.
  recordar_terminada(c, u.id, {u.owner, u.length, u.expires_at});
  return Final::guardado;
}

void AlmacenObjetos::recordar_terminada(const Cerrado&, const std::string& id,
                                        const SubidaTerminada& t) {
  // Expired entries are pruned on each insert so the table holds only live ones; the expires_at
  // index keeps this delete cheap.
  db_.prepare("DELETE FROM tus_finished WHERE expires_at <= ?1").bind(1, ahora_unix()).run();
  db_.prepare(
         "INSERT INTO tus_finished(id, owner, length, expires_at) VALUES(?1, ?2, ?3, ?4) "
         "ON CONFLICT(id) DO UPDATE SET owner = excluded.owner, length = excluded.length, "
         "expires_at = excluded.expires_at")
      .bind(1, id)
      .bind(2, t.owner)
      .bind(3, t.length)
      .bind(4, t.expires_at)
      .run();
}

std::optional<SubidaTerminada> AlmacenObjetos::subida_terminada(const Cerrado&,
                                                                const std::string& id) {
  auto st = db_.prepare(
      "SELECT owner, length, expires_at FROM tus_finished WHERE id = ?1 AND expires_at > ?2");
  st.bind(1, id).bind(2, ahora_unix());
  if (!st.step()) return std::nullopt;
  return SubidaTerminada{st.column_text(0), st.column_int(1), st.column_int(2)};
}

fs::path AlmacenObjetos::archivo_parcial(const SubidaReanudable& u) const {
  return subidas_ / (u.version + ".part");
}

std::int64_t AlmacenObjetos::desplazamiento(const SubidaReanudable& u) const {
  std::error_code ec;
  const auto n = fs::file_size(archivo_parcial(u), ec);
  // A missing or unreadable part file reports offset 0 instead of throwing.
  return ec ? 0 : static_cast<std::int64_t>(n);
}

bool AlmacenObjetos::en_curso(const Cerrado&, const std::string& id) const {
  // The set is held only in memory, so after a restart no upload counts as in progress.
  return en_curso_.count(id) != 0;
}

void AlmacenObjetos::marcar_en_curso(const Cerrado&, const std::string& id) {
  en_curso_.insert(id);
}

void AlmacenObjetos::liberar(const Cerrado&, const std::string& id) { en_curso_.erase(id); }

}  // namespace velquin::backend
