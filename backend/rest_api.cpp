// The database under /rest/v1: insert of JSON rows into table archivos_seguros; reads, changes
// and removals, which (as under the hosted row-level security) reach no rows; the database's
// type checks and PostgREST's error bodies.

#include "backend_internal.h"
#include "timestamp.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <variant>

namespace velquin::backend {
namespace {

// Column types that inserts and filters check values against; type_name() gives each one's
// PostgreSQL spelling for error messages.
enum class Type { uuid, bigint, integer, timestamptz, text };

// One column: its name as written in JSON and in SQL, its type for cast(), whether NULL is
// refused, and the value an inserted object gets when it omits the column.
struct Column {
  const char* name;
  Type type;
  bool not_null;
  std::optional<std::variant<std::int64_t, std::string>> fallback;  // the column default
};

// A table's name and its columns in declaration order; that order fixes the order of values in
// each row vector and of the placeholders in the INSERT.
struct Table {
  const char* name;
  std::vector<Column> columns;
};

// The one known table, built on first call as a function-local static and shared by reference
// afterwards. Columns without a fallback become NULL when omitted, so id, tamano_bytes, creado_en
// and expira_en must be supplied or the not-null check refuses the row.
const Table& archivos_seguros() {
  static const Table t{"archivos_seguros",
                       {{"id", Type::uuid, true, std::nullopt},
                        {"tamano_bytes", Type::bigint, true, std::nullopt},
                        {"creado_en", Type::timestamptz, true, std::nullopt},
                        {"expira_en", Type::timestamptz, true, std::nullopt},
                        {"descargas_actuales", Type::integer, true, std::int64_t{0}},
                        {"limite_descargas", Type::integer, true, std::int64_t{1}},
                        {"estado", Type::text, true, std::string("activo")}}};
  return t;
}

// Only the exact name archivos_seguros resolves; any other name, including one that differs only
// in case, gives null.
const Table* find_table(const std::string& name) {
  return name == "archivos_seguros" ? &archivos_seguros() : nullptr;
}

// Linear search by exact name; the pointer returned points into the static table and stays valid
// for the program's life.
const Column* find_column(const Table& t, const std::string& name) {
  for (const auto& c : t.columns) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// The PostgreSQL spelling used in error messages; the trailing return covers values outside the
// enumerators.
const char* type_name(Type t) {
  switch (t) {
    case Type::uuid:
      return "uuid";
    case Type::bigint:
      return "bigint";
    case Type::integer:
      return "integer";
    case Type::timestamptz:
      return "timestamp with time zone";
    case Type::text:
      return "text";
  }
  return "text";
}

// A value as the database holds it (SQL NULL = monostate).
using Value = std::variant<std::monostate, std::int64_t, std::string>;

// An error in PostgREST's shape: HTTP status, SQLSTATE or PGRST code, message, and details and
// hint that stay JSON null unless set.
struct PgError {
  int status;
  std::string code;
  std::string message;
  json details = nullptr;
  json hint = nullptr;
};

// Writes the keys in the order code, details, hint, message (ojson keeps insertion order); a 401
// also gets a Bearer challenge header.
void pg_error(httplib::Response& res, const PgError& e) {
  ojson body;
  body["code"] = e.code;
  body["details"] = e.details;
  body["hint"] = e.hint;
  body["message"] = e.message;
  if (e.status == 401) res.set_header("WWW-Authenticate", "Bearer");
  set_json(res, e.status, body);
}

// The table named in the path, or nothing after answering PostgREST's unknown-table error.
const Table* table_or_reply(const std::string& name, httplib::Response& res) {
  const Table* t = find_table(name);
  if (!t) {
    pg_error(res, PgError{404, "PGRST205",
                          "Could not find the table 'public." + name + "' in the schema cache"});
  }
  return t;
}

// Text as PostgreSQL would see it when a JSON value is cast to a column type.
std::string as_text(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Accepts 36 characters with dashes, 32 bare hex digits, or the dashed form wrapped in braces, and
// returns lowercase 8-4-4-4-12 text: "{0123ABCD-0000-0000-0000-000000000000}" becomes
// "0123abcd-0000-0000-0000-000000000000".
std::optional<std::string> normalize_uuid(std::string s) {
  // Braces are stripped only around the dashed form; 32 digits in braces (34 characters) fall to
  // the final else and are refused.
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  std::string hex;
  if (s.size() == 36) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      // Positions 8, 13, 18 and 23 must be dashes, and no other position may be one.
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (s[i] == '-')) return std::nullopt;
      if (!dash) hex.push_back(s[i]);
    }
  } else if (s.size() == 32) {
    hex = s;
  } else {
    return std::nullopt;
  }
  for (char& c : hex) {
    if (!is_hex(c)) return std::nullopt;
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

// Trims spaces (the space character only) and one leading plus, then requires from_chars to
// consume the rest: " +42 " gives 42, while "4 2", "" or a value beyond int64 give nothing.
std::optional<std::int64_t> parse_int_text(std::string s) {
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  // from_chars does not accept a leading plus, so one is removed here; "++1" still fails.
  if (!s.empty() && s.front() == '+') s.erase(s.begin());
  std::int64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Casts one JSON value to the column's type; an error in the database's words otherwise.
std::variant<Value, PgError> cast(const Column& c, const json& v) {
  // JSON null becomes SQL NULL for every type; whether the column allows it is checked later,
  // against the whole row.
  if (v.is_null()) return Value{};
  // Non-strings are rendered by dump(), so 12 appears as 12 and true as true in error messages.
  const std::string text = as_text(v);
  // The code defaults to 22P02; the timestamp case passes 22007 instead.
  auto syntax = [&](const char* code = "22P02") {
    return PgError{
        400, code,
        std::string("invalid input syntax for type ") + type_name(c.type) + ": \"" + text + "\""};
  };
  switch (c.type) {
    case Type::uuid: {
      // A JSON number is never a uuid, whatever its digits.
      if (!v.is_string()) return syntax();
      if (auto u = normalize_uuid(text)) return Value{*u};
      return syntax();
    }
    // Floats, booleans, arrays and objects match neither branch below, so n stays empty and they
    // end as a syntax error.
    case Type::bigint:
    case Type::integer: {
      std::optional<std::int64_t> n;
      bool out_of_range = false;
      // JSON integers above int64's maximum arrive as unsigned and are reported out of range
      // rather than as a syntax error.
      if (v.is_number_integer()) {
        if (v.is_number_unsigned() &&
            v.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          out_of_range = true;
        } else {
          n = v.get<std::int64_t>();
        }
      } else if (v.is_string()) {
        n = parse_int_text(text);
        if (!n) {
          // After an optional sign, text made only of digits that still failed to parse must have
          // overflowed int64: "99999999999999999999" gives 22003, while "12a" gives 22P02.
          const std::string digits = text.substr(text[0] == '-' || text[0] == '+' ? 1 : 0);
          if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
            out_of_range = true;
          }
        }
      }
      // integer is 32-bit: 3000000000 is accepted for bigint but gives 22003 for integer.
      if (n && c.type == Type::integer &&
          (*n < std::numeric_limits<std::int32_t>::min() ||
           *n > std::numeric_limits<std::int32_t>::max())) {
        out_of_range = true;
      }
      if (out_of_range) {
        return PgError{400, "22003",
                       "value \"" + text + "\" is out of range for type " + type_name(c.type)};
      }
      if (!n) return syntax();
      return Value{*n};
    }
    case Type::timestamptz: {
      // Timestamps must be JSON strings; normalize_timestamp decides which text is accepted and
      // how it is written back.
      if (!v.is_string()) return syntax("22007");
      if (auto t = normalize_timestamp(text)) return Value{*t};
      return syntax("22007");
    }
    case Type::text:
      // Any JSON value is accepted for text; a non-string is stored as its dump() text, so {"a":1}
      // is stored as that JSON.
      return Value{text};
  }
  return Value{text};
}

// Renders a value for the "Failing row contains" and duplicate-key details; NULL prints as null.
std::string value_text(const Value& v) {
  if (std::holds_alternative<std::int64_t>(v)) return std::to_string(std::get<std::int64_t>(v));
  if (std::holds_alternative<std::string>(v)) return std::get<std::string>(v);
  return "null";
}

// Binds at the 1-based placeholder index the caller supplies; the variant's alternative picks the
// integer, text or NULL binding.
void bind_value(sqlite::Statement& st, int i, const Value& v) {
  if (std::holds_alternative<std::int64_t>(v))
    st.bind(i, std::get<std::int64_t>(v));
  else if (std::holds_alternative<std::string>(v))
    st.bind(i, std::get<std::string>(v));
  else
    st.bind_null(i);
}

// Builds a JSON object from the current result row, reading result column i as cols[i]: integer
// columns as numbers, all others as text, NULL as JSON null.
ojson read_row(const Table& t, sqlite::Statement& st, const std::vector<const Column*>& cols) {
  ojson row;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const int idx = static_cast<int>(i);
    if (st.column_is_null(idx)) {
      row[cols[i]->name] = nullptr;
    } else if (cols[i]->type == Type::bigint || cols[i]->type == Type::integer) {
      row[cols[i]->name] = st.column_int(idx);
    } else {
      row[cols[i]->name] = st.column_text(idx);
    }
  }
  (void)t;
  return row;
}

// Comma-separated names for SELECT and INSERT, taken from the static table rather than from the
// request.
std::string column_list(const std::vector<const Column*>& cols) {
  std::string s;
  for (const Column* c : cols) {
    if (!s.empty()) s += ", ";
    s += c->name;
  }
  return s;
}

// What a bad token becomes at the database's door; nothing when the caller may go on.
std::optional<PgError> token_problem(const Caller& c) {
  if (c.kind != Caller::Kind::invalid) return std::nullopt;
  // Expiry is checked first, so an expired token gets PGRST303 whatever else the check found.
  if (c.check.expired) return PgError{401, "PGRST303", "JWT expired"};
  if (c.check.malformed) {
    // Counts dot-separated segments: "a.b" has 2 parts and gets "got 2"; a three-part token that
    // still failed to decode gets the compact-decode message.
    const auto parts = 1 + std::count(c.token.begin(), c.token.end(), '.');
    if (parts != 3) {
      return PgError{401, "PGRST301", "Expected 3 parts in JWT; got " + std::to_string(parts)};
    }
    return PgError{401, "PGRST301", "JWSError (CompactDecodeError Invalid number of parts)"};
  }
  // The verifier's signature message is reworded; any other verifier error is passed through as
  // the message.
  if (c.check.error == "signature is invalid") {
    return PgError{401, "PGRST301", "JWSError JWSInvalidSignature"};
  }
  return PgError{401, "PGRST301", c.check.error};
}

}  // namespace

// Writes the same reply the routes give through token_problem, and returns whether it wrote one.
bool refuse_rest_token(const Caller& c, httplib::Response& res) {
  const auto e = token_problem(c);
  if (e) pg_error(res, *e);
  return e.has_value();
}

namespace {

// A missing profile header, or exactly "public", passes; any other schema gets 406 PGRST106.
bool profile_ok(const httplib::Request& req, const char* header, httplib::Response& res) {
  if (!req.has_header(header)) return true;
  if (req.get_header_value(header) == "public") return true;
  pg_error(res, PgError{406, "PGRST106", "The schema must be one of the following: public"});
  return false;
}

// Substring match across every Prefer header, so return=representation is also found inside a
// comma-separated list.
bool prefers(const httplib::Request& req, const std::string& what) {
  for (std::size_t i = 0; i < req.get_header_value_count("Prefer"); ++i) {
    if (req.get_header_value("Prefer", i).find(what) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

namespace {

// One path segment after /rest/v1/, captured as the table name in matches[1].
constexpr const char* kTablePath = R"(/rest/v1/([^/]+))";

}  // namespace

// Registers the insert route first, then the read, change and remove routes, all on the same table
// pattern.
void LocalBackend::Impl::add_rest_routes() {
  add_rest_insert_route();
  add_rest_read_routes();
}

// Inserts, under each table's rules.
void LocalBackend::Impl::add_rest_insert_route() {
  httplib::Server& s = *server;
  const std::string table_path = kTablePath;

  s.Post(
      table_path, api([this](const httplib::Request& req, httplib::Response& res) {
        // Refusals come in this order: bad token, unknown table, wrong schema, bad JSON,
        // mismatched keys, unknown column, bad value, then row security and not-null. The first
        // that applies answers.
        const Caller caller = identify(req);
        if (auto e = token_problem(caller)) return pg_error(res, *e);
        const Table* t = table_or_reply(req.matches[1], res);
        if (!t) return;
        if (!profile_ok(req, "Content-Profile", res)) return;
        // A discarded result means unparsable; bare scalars are refused too, since only an object
        // or an array of objects is a set of rows.
        const json body = parse_client_json(req.body);
        if (body.is_discarded() || (!body.is_object() && !body.is_array())) {
          return pg_error(res, PgError{400, "PGRST102", "Empty or invalid json"});
        }
        std::vector<json> items;
        if (body.is_object()) {
          items.push_back(body);
        } else {
          for (const auto& it : body) {
            if (!it.is_object()) {
              return pg_error(res, PgError{400, "PGRST102", "Empty or invalid json"});
            }
            items.push_back(it);
          }
        }
        if (items.empty()) {
          res.status = 201;
          res.set_header("Content-Range", "*/*");
          // An empty array inserts nothing and still answers 201; with return=representation the
          // body is an empty array.
          if (prefers(req, "return=representation")) res.set_content("[]", "application/json");
          return;
        }
        // Every object must carry the same keys; those keys are the columns written.
        std::vector<std::string> keys;
        // The first object's keys set the columns written. Every other object must have exactly as
        // many keys and contain each one, so {"id":…} followed by {"id":…,"estado":…} is refused.
        for (const auto& [k, v] : items.front().items()) {
          (void)v;
          keys.push_back(k);
        }
        for (const auto& it : items) {
          bool same = it.size() == keys.size();
          for (const auto& k : keys) same = same && it.contains(k);
          if (!same) return pg_error(res, PgError{400, "PGRST102", "All object keys must match"});
        }
        for (const auto& k : keys) {
          if (!find_column(*t, k)) {
            return pg_error(res, PgError{400, "PGRST204",
                                         "Could not find the '" + k + "' column of '" + t->name +
                                             "' in the schema cache"});
          }
        }
        // Each row vector follows t->columns order, not the object's key order, so index i always
        // matches column i and placeholder i+1.
        std::vector<std::vector<Value>> rows;
        for (const auto& it : items) {
          std::vector<Value> row;
          for (const Column& c : t->columns) {
            if (!it.contains(c.name)) {
              // An omitted column takes its fallback; one without a fallback is NULL, which the
              // not-null check below catches.
              if (c.fallback && std::holds_alternative<std::int64_t>(*c.fallback)) {
                row.emplace_back(std::get<std::int64_t>(*c.fallback));
              } else if (c.fallback) {
                row.emplace_back(std::get<std::string>(*c.fallback));
              } else {
                row.emplace_back();
              }
              continue;
            }
            // The first value that fails its cast ends the request with that value's error, before
            // anything is written.
            auto v = cast(c, it[c.name]);
            if (std::holds_alternative<PgError>(v)) return pg_error(res, std::get<PgError>(v));
            row.push_back(std::get<Value>(v));
          }
          rows.push_back(std::move(row));
        }

        const std::string rls_message =
            std::string("new row violates row-level security policy for table \"") + t->name + "\"";
        // The lock is held to the end of the handler, covering the fault counter and the whole
        // transaction.
        const Cerrado cerrado(mu);
        // Without a user token, and unless anonymous writes are allowed, the insert is refused as
        // a row-security violation with 401.
        if (caller.kind != Caller::Kind::user && !opt.allow_anon_writes) {
          return pg_error(res, PgError{401, "42501", rls_message});
        }
        // Returning the new rows reads them, and no read policy lets the caller see them: the
        // database refuses the whole insert.
        if (prefers(req, "return=representation")) {
          return pg_error(
              res, PgError{caller.kind == Caller::Kind::user ? 403 : 401, "42501", rls_message});
        }
        // A positive refuse_inserts makes that many requests fail as row-security refusals, one
        // count each.
        if (faults.refuse_inserts > 0) {
          --faults.refuse_inserts;
          return pg_error(
              res, PgError{caller.kind == Caller::Kind::user ? 403 : 401, "42501", rls_message});
        }
        // Not-null is checked after the security checks, so a caller refused by policy never sees
        // a not-null error. An object carrying only id leaves tamano_bytes NULL and gets 23502,
        // with the whole row in details.
        for (const auto& row : rows) {
          for (std::size_t i = 0; i < row.size(); ++i) {
            if (t->columns[i].not_null && std::holds_alternative<std::monostate>(row[i])) {
              std::string failing;
              for (const auto& v : row) failing += (failing.empty() ? "" : ", ") + value_text(v);
              return pg_error(res, PgError{400, "23502",
                                           std::string("null value in column \"") +
                                               t->columns[i].name + "\" of relation \"" + t->name +
                                               "\" violates not-null constraint",
                                           "Failing row contains (" + failing + ")."});
            }
          }
        }
        std::vector<const Column*> all;
        for (const auto& c : t->columns) all.push_back(&c);
        // Builds INSERT INTO archivos_seguros(id, …, estado) VALUES(?1, ?2, …, ?7), whose numbered
        // placeholders match bind_value's 1-based indexes.
        std::string sql =
            std::string("INSERT INTO ") + t->name + "(" + column_list(all) + ") VALUES(";
        for (std::size_t i = 0; i < all.size(); ++i)
          sql += (i ? ", ?" : "?") + std::to_string(i + 1);
        sql += ")";
        // All rows go in one transaction: a failure on any row rolls back the rows before it, so a
        // batch is stored whole or not at all.
        db->exec("BEGIN");
        try {
          for (const auto& row : rows) {
            auto st = db->prepare(sql);
            for (std::size_t i = 0; i < row.size(); ++i) {
              bind_value(st, static_cast<int>(i + 1), row[i]);
            }
            try {
              st.run();
            } catch (const sqlite::Error& e) {
              // A primary-key or unique clash is answered as 23505 with 409, quoting the row's
              // first value as its id; the rollback is done here because this return leaves
              // without reaching the outer catch.
              if (e.code() == SQLITE_CONSTRAINT_PRIMARYKEY ||
                  e.code() == SQLITE_CONSTRAINT_UNIQUE) {
                db->exec("ROLLBACK");
                return pg_error(
                    res, PgError{409, "23505",
                                 std::string("duplicate key value violates unique constraint \"") +
                                     t->name + "_pkey\"",
                                 "Key (id)=(" + value_text(row[0]) + ") already exists."});
              }
              // Any other database error goes to the outer catch, which rolls back and rethrows it
              // out of the handler.
              throw;
            }
          }
          db->exec("COMMIT");
        } catch (...) {
          db->exec("ROLLBACK");
          throw;
        }
        // Success answers 201 with no body.
        res.status = 201;
        res.set_header("Content-Range", "*/*");
      }));
}

// Reads, and the changes and removals that no caller may make.
void LocalBackend::Impl::add_rest_read_routes() {
  httplib::Server& s = *server;
  const std::string table_path = kTablePath;

  s.Get(table_path, api([this](const httplib::Request& req, httplib::Response& res) {
          // Same refusal order as the insert route up to the schema check, which reads
          // Accept-Profile here.
          const Caller caller = identify(req);
          if (auto e = token_problem(caller)) return pg_error(res, *e);
          const Table* t = table_or_reply(req.matches[1], res);
          if (!t) return;
          if (!profile_ok(req, "Accept-Profile", res)) return;
          std::vector<const Column*> cols;
          // select lists columns separated by commas, with * for all: "id, estado,*" gives id,
          // estado and then all seven, duplicates kept; empty items are skipped.
          const std::string select = req.has_param("select") ? req.get_param_value("select") : "*";
          std::size_t pos = 0;
          // The test pos <= size lets the last item be handled, whether it follows the last comma
          // or is the whole string; comma is clamped to size when none remains.
          while (pos <= select.size()) {
            const std::size_t comma = std::min(select.find(',', pos), select.size());
            std::string item = select.substr(pos, comma - pos);
            while (!item.empty() && item.front() == ' ') item.erase(item.begin());
            while (!item.empty() && item.back() == ' ') item.pop_back();
            if (item == "*") {
              for (const auto& c : t->columns) cols.push_back(&c);
            } else if (!item.empty()) {
              const Column* c = find_column(*t, item);
              if (!c) {
                return pg_error(res, PgError{400, "42703",
                                             "column " + std::string(t->name) + "." + item +
                                                 " does not exist"});
              }
              cols.push_back(c);
            }
            pos = comma + 1;
          }
          // A select that is empty or only blanks means every column.
          if (cols.empty()) {
            for (const auto& c : t->columns) cols.push_back(&c);
          }

          // The query is checked as the database would check it, so a bad one gets its refusal.
          for (const auto& [key, value] : req.params) {
            // apikey may arrive as a query parameter and is not a filter.
            if (key == "select" || key == "apikey") continue;
            // limit and offset are only validated: each must parse as an integer and not be
            // negative.
            if (key == "limit" || key == "offset") {
              const auto n = parse_int_text(value);
              if (!n || *n < 0) {
                return pg_error(res, PgError{400, "PGRST100",
                                             "\"failed to parse " + key + " (" + value + ")\""});
              }
              continue;
            }
            // order takes column, column.asc or column.desc; an unknown column or a direction such
            // as up is a parse error.
            if (key == "order") {
              const auto dot = value.find('.');
              const Column* c = find_column(*t, value.substr(0, dot));
              const std::string dir = dot == std::string::npos ? "asc" : value.substr(dot + 1);
              if (!c || (dir != "asc" && dir != "desc")) {
                return pg_error(
                    res, PgError{400, "PGRST100", "\"failed to parse order (" + value + ")\""});
              }
              continue;
            }
            // Any other key must be a column, with a value of the form operator.operand.
            const Column* c = find_column(*t, key);
            if (!c) {
              return pg_error(
                  res, PgError{400, "42703",
                               "column " + std::string(t->name) + "." + key + " does not exist"});
            }
            const auto dot = value.find('.');
            const std::string op = value.substr(0, dot);
            const std::string operand = dot == std::string::npos ? "" : value.substr(dot + 1);
            static const std::set<std::string> kOps{"eq", "neq", "gt", "gte", "lt", "lte"};
            // is.null and is.not.null are accepted on any column.
            if (op == "is" && (operand == "null" || operand == "not.null")) {
              continue;
            }
            // Comparison operands are cast to the column's type, so id=eq.xyz gets the uuid syntax
            // error; an operator without a dot, or outside the set, is a parse error.
            if (kOps.count(op) && dot != std::string::npos) {
              auto v = cast(*c, json(operand));
              if (std::holds_alternative<PgError>(v)) return pg_error(res, std::get<PgError>(v));
            } else {
              return pg_error(
                  res, PgError{400, "PGRST100", "\"failed to parse filter (" + value + ")\""});
            }
          }

          // The table has no read policy: row-level security hides every row from the key alone
          // and from signed-in users alike (it is not an error). Only the claim reads rows.
          res.set_header("Content-Range", "*/*");
          // Every query that passes the checks answers 200 with an empty array.
          set_json(res, 200, ojson::array());
        }));

  // Nor is there a policy to change or remove rows: they are out of every caller's reach, and
  // the database answers as for a filter that matches nothing.
  auto out_of_reach = api([this](const httplib::Request& req, httplib::Response& res) {
    // PATCH and DELETE share this handler; token, table and Content-Profile are checked as for an
    // insert.
    const Caller caller = identify(req);
    if (auto e = token_problem(caller)) return pg_error(res, *e);
    if (!table_or_reply(req.matches[1], res)) return;
    if (!profile_ok(req, "Content-Profile", res)) return;
    // Only PATCH needs a JSON object as its body; DELETE's body is not looked at.
    if (req.method == "PATCH" && !parse_client_json(req.body).is_object()) {
      return pg_error(res, PgError{400, "PGRST102", "Empty or invalid json"});
    }
    // 204 with no body, as when a filter matches no rows; the database is left unchanged.
    res.status = 204;
    res.set_header("Content-Range", "*/*");
  });
  s.Patch(table_path, out_of_reach);
  s.Delete(table_path, out_of_reach);
}

// Every row of a known table in insertion order (rowid); an unknown name gives an empty list.
std::vector<ojson> LocalBackend::rows(const std::string& table) const {
  impl_->require_started();
  const Table* t = find_table(table);
  if (!t) return {};
  std::vector<const Column*> cols;
  for (const auto& c : t->columns) cols.push_back(&c);
  // Taken under the same lock as inserts, so a read sees a batch either whole or not at all.
  const Cerrado cerrado(impl_->mu);
  auto st =
      impl_->db->prepare("SELECT " + column_list(cols) + " FROM " + t->name + " ORDER BY rowid");
  std::vector<ojson> out;
  while (st.step()) out.push_back(read_row(*t, st, cols));
  return out;
}

}  // namespace velquin::backend
