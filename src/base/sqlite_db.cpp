/*
 * Implements the Database and Statement wrappers over the sqlite3 C API. Each SQLite result code
 * is checked, and any failure becomes an Error with that code and a message. Statements hold the
 * raw connection pointer beside their own handle and use it only to fetch those messages.
 */
#include "base/sqlite_db.h"

namespace velquin::sqlite {
namespace {

[[noreturn]] void fail(sqlite3* db, int code) {
  // With a connection, the message is its latest error. Without one, only the generic text for the
  // code is available.
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw Error(code, msg ? msg : "error de SQLite");
}

}  // namespace

Database::Database(const std::string& path, int busy_timeout_ms) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // The handle is owned before the code is checked, because sqlite3_open_v2 can hand one back even
  // on failure, and it must still be closed.
  db_.reset(raw);
  if (rc != SQLITE_OK) fail(raw, rc);
  // With extended codes on, Error::code() can tell SQLITE_CONSTRAINT_UNIQUE from other
  // SQLITE_CONSTRAINT cases.
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, busy_timeout_ms);
}

void Database::exec(std::string_view sql) {
  // sqlite3_exec needs a NUL-terminated string, which a string_view does not promise.
  const std::string text(sql);
  char* err = nullptr;
  const int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // The message comes from SQLite's allocator and is released with sqlite3_free, which also
    // accepts null.
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw Error(rc, msg);
  }
}

Statement Database::prepare(std::string_view sql) { return Statement(db_.get(), sql); }

std::int64_t Database::changes() const { return sqlite3_changes64(db_.get()); }

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  sqlite3_stmt* raw = nullptr;
  // The length is passed, so the view need not be NUL-terminated. With no tail pointer, only the
  // first statement in the text is prepared.
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  stmt_.reset(raw);
  if (rc != SQLITE_OK) fail(db, rc);
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view may end right after the call.
  const int rc = sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_.get(), index, value);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

Statement& Statement::bind_null(int index) {
  const int rc = sqlite3_bind_null(stmt_.get(), index);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // fail never returns, so no value is needed after it.
  fail(db_, rc);
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  // Rewinds the statement so it can step again. Clearing the bindings sets every parameter to
  // NULL, so each reuse must bind again.
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

std::string Statement::column_text(int index) const {
  const auto* text = sqlite3_column_text(stmt_.get(), index);
  const int len = sqlite3_column_bytes(stmt_.get(), index);
  // A NULL column gives an empty string, the same as '' would; column_is_null tells the two apart.
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(len))
              : std::string{};
}

std::int64_t Statement::column_int(int index) const {
  return sqlite3_column_int64(stmt_.get(), index);
}

bool Statement::column_is_null(int index) const {
  return sqlite3_column_type(stmt_.get(), index) == SQLITE_NULL;
}

int Statement::column_type(int index) const { return sqlite3_column_type(stmt_.get(), index); }

}  // namespace velquin::sqlite
