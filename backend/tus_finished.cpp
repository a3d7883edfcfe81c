// Finished resumable uploads, kept in the database until they would have expired: a client
// whose reply to the last chunk was lost asks for the offset and learns that all of it arrived.
// On disk, with an index on the expiry, so that neither memory nor the time to finish an upload
// grows with the number of uploads finished.

#include "backend_internal.h"

namespace velquin::backend {

void LocalBackend::Impl::create_finished_uploads_table() {
  db->exec(
      "CREATE TABLE IF NOT EXISTS tus_finished(id TEXT PRIMARY KEY, owner TEXT NOT NULL, "
      "length INTEGER NOT NULL, expires_at INTEGER NOT NULL);"
      "CREATE INDEX IF NOT EXISTS tus_finished_expiry ON tus_finished(expires_at);");
}

void LocalBackend::Impl::remember_finished_upload_locked(const std::string& id,
                                                         const FinishedUpload& f) {
  db->prepare("DELETE FROM tus_finished WHERE expires_at <= ?1").bind(1, ahora_unix()).run();
  db->prepare(
        "INSERT INTO tus_finished(id, owner, length, expires_at) VALUES(?1, ?2, ?3, ?4) "
        "ON CONFLICT(id) DO UPDATE SET owner = excluded.owner, length = excluded.length, "
        "expires_at = excluded.expires_at")
      .bind(1, id)
      .bind(2, f.owner)
      .bind(3, f.length)
      .bind(4, f.expires_at)
      .run();
}

std::optional<LocalBackend::Impl::FinishedUpload> LocalBackend::Impl::finished_upload_locked(
    const std::string& id) {
  auto st = db->prepare(
      "SELECT owner, length, expires_at FROM tus_finished WHERE id = ?1 AND expires_at > ?2");
  st.bind(1, id).bind(2, ahora_unix());
  if (!st.step()) return std::nullopt;
  return FinishedUpload{st.column_text(0), st.column_int(1), st.column_int(2)};
}

}  // namespace velquin::backend
