#include "local_backend.h"

#include "backend_internal.h"
#include "base/base64.h"
#include "base/descriptores.h"
#include "base/loopback.h"
#include "base/secure_random.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

namespace velquin::backend {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxLoggedBody = 64 * 1024;
constexpr std::size_t kWorkers = 64;
constexpr time_t kReadTimeoutSeconds = 5;
constexpr time_t kWriteTimeoutSeconds = 5;
constexpr std::size_t kKeepAliveMaxRequests = 100;
constexpr time_t kKeepAliveIdleSeconds = 5;

bool is_injected_header(const std::string& name) {
  // httplib adds these to every request it parses; they were not sent by the client.
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

bool same_key(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

int peer_port(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
  return -1;
}

std::string read_or_create_secret(const fs::path& path) {
  DescriptorUnico fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.valid()) {
    const std::vector<unsigned char> raw = bytes_aleatorios(48);
    const std::string text = base64_encode(raw.data(), raw.size());
    ::fchmod(fd.get(), 0600);
    const bool written =
        ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool ok = ::close(fd.release()) == 0 && written;
    if (!ok) throw std::runtime_error("cannot write " + path.string());
    return text;
  }
  if (errno != EEXIST) throw std::runtime_error("cannot create " + path.string());
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.size() < 32) throw std::runtime_error("unusable signing secret in " + path.string());
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Small helpers

std::string default_signup_code(int status) {
  switch (status) {
    case 422:
      return "signup_disabled";
    case 429:
      return "over_email_send_rate_limit";
    case 400:
      return "validation_failed";
    default:
      return status >= 500 ? "unexpected_failure" : "signup_disabled";
  }
}

namespace {

// The one transfer coding served (framing checked by refuse_early(): nothing but exactly
// "chunked" gets this far).
bool chunked(const httplib::Request& req) {
  return minusculas(req.get_header_value("Transfer-Encoding")) == "chunked";
}

// The upload request being handled on this thread (set by api_upload), for drain().
thread_local const httplib::Request* tl_upload_request = nullptr;
// The request whose connection is to close once its reply is out (close_after_reply()).
thread_local const httplib::Request* tl_close_after_reply = nullptr;

// The local and peer ports of a connected socket; nothing for any other descriptor.
std::optional<std::pair<int, int>> socket_ports(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  sockaddr_storage local{}, peer{};
  socklen_t llen = sizeof local, plen = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) != 0) return std::nullopt;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) return std::nullopt;
  return std::pair{peer_port(local), peer_port(peer)};
}

// Every connected socket of this process with its local and peer ports.
template <typename F>
void for_each_connected_socket(F&& f) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  std::vector<int> fds;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    fds.push_back(std::atoi(e->d_name));
  }
  ::closedir(dir);
  for (int fd : fds) {
    const auto ports = socket_ports(fd);
    if (ports && f(fd, ports->first, ports->second)) return;
  }
}

// The socket this thread found last. The library serves all requests of a connection on one
// thread, so the chunks of an upload find theirs without going through every descriptor of the
// process again (a dozen system calls and more with every open connection).
thread_local int tl_last_socket = -1;

// Ends the connection on `fd` while the library still owns the descriptor: the reply already
// written goes out with a FIN, and the descriptor is swapped for an unconnected socket, so the
// library's next read fails at once instead of reading the rest of a refused body as requests
// (a shut-down reading side would still hand out what is queued). The library closes the
// stand-in as usual.
void end_connection_now(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  const int stand_in = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (stand_in < 0) return;
  ::dup2(stand_in, fd);
  ::close(stand_in);
}

}  // namespace

void drain(const httplib::ContentReader& reader) {
  if (tl_upload_request) {
    // A body too long to be worth reading is not read at all.
    const std::string declared = tl_upload_request->get_header_value("Content-Length");
    std::uint64_t n = 0;
    const auto r = std::from_chars(declared.data(), declared.data() + declared.size(), n);
    if (chunked(*tl_upload_request) ||
        (!declared.empty() && (r.ec != std::errc{} || n > kMaxJsonBody))) {
      close_after_reply(*tl_upload_request);
      return;
    }
  }
  std::size_t seen = 0;
  const bool whole = reader([&seen](const char*, std::size_t len) {
    seen += len;
    return seen <= kMaxJsonBody;
  });
  if (!whole && tl_upload_request) close_after_reply(*tl_upload_request);
}

int connection_fd(const httplib::Request& req) {
  if (tl_last_socket >= 0) {
    const auto ports = socket_ports(tl_last_socket);
    if (ports && ports->first == req.local_port && ports->second == req.remote_port) {
      return tl_last_socket;
    }
  }
  int found = -1;
  for_each_connected_socket([&](int fd, int local_port, int peer) {
    if (local_port != req.local_port || peer != req.remote_port) return false;
    found = fd;
    return true;
  });
  tl_last_socket = found;
  return found;
}

void drop_connection(const httplib::Request& req) {
  if (const int fd = connection_fd(req); fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void close_after_reply(const httplib::Request& req) {
  // The library writes the reply after the handler returns and then calls the logger on the
  // same thread; the logger shuts the connection (see start()).
  tl_close_after_reply = &req;
}

// Error texts echo what the client sent, which need not be UTF-8: such bytes are replaced
// rather than making the dump throw.
void set_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void set_json(httplib::Response& res, int status, const ojson& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, ojson::error_handler_t::replace), "application/json");
}

void storage_error(httplib::Response& res, int code, const std::string& error_code,
                   const std::string& error, const std::string& message) {
  ojson body;
  body["statusCode"] = std::to_string(code);
  body["code"] = error_code;
  body["error"] = error;
  body["message"] = message;
  set_json(res, code >= 500 ? 500 : 400, body);
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  const std::string want = minusculas(name);
  for (const auto& [k, v] : headers) {
    if (minusculas(k) == want) return v;
  }
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::param(const std::string& name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Faults

json faults_to_json(const Faults& f) {
  return json{{"signup_status", f.signup_status},
              {"signup_message", f.signup_message},
              {"signup_code", f.signup_code},
              {"fail_uploads", f.fail_uploads},
              {"fail_upload_status", f.fail_upload_status},
              {"refuse_inserts", f.refuse_inserts},
              {"drop_upload_after_bytes", f.drop_upload_after_bytes},
              {"drop_completion_reply", f.drop_completion_reply},
              {"drop_download_after_bytes", f.drop_download_after_bytes},
              {"drop_downloads", f.drop_downloads},
              {"delay_ms", f.delay_ms}};
}

void apply_faults_json(Faults& f, const json& j) {
  if (!j.is_object()) throw std::invalid_argument("faults must be a JSON object");
  auto int_of = [&](const char* key, std::int64_t lo, std::int64_t hi) {
    const json& v = j.at(key);
    if (!v.is_number_integer())
      throw std::invalid_argument(std::string(key) + " must be an integer");
    const auto n = v.get<std::int64_t>();
    if (n < lo || n > hi) throw std::invalid_argument(std::string(key) + " is out of range");
    return n;
  };
  auto str_of = [&](const char* key) {
    const json& v = j.at(key);
    if (!v.is_string()) throw std::invalid_argument(std::string(key) + " must be a string");
    return v.get<std::string>();
  };
  for (const auto& [key, value] : j.items()) {
    (void)value;
    if (key == "signup_status") {
      f.signup_status = static_cast<int>(int_of("signup_status", 0, 599));
      if (!j.contains("signup_code")) f.signup_code.clear();  // one that suits the new status
    } else if (key == "signup_message") {
      f.signup_message = str_of("signup_message");
    } else if (key == "signup_code") {
      f.signup_code = str_of("signup_code");
    } else if (key == "fail_uploads") {
      f.fail_uploads = static_cast<int>(int_of("fail_uploads", 0, 1000000));
    } else if (key == "fail_upload_status") {
      const auto s = int_of("fail_upload_status", 0, 599);
      if (s != 409 && s != 413 && s != 500) {
        throw std::invalid_argument("fail_upload_status must be 409, 413 or 500");
      }
      f.fail_upload_status = static_cast<int>(s);
    } else if (key == "refuse_inserts") {
      f.refuse_inserts = static_cast<int>(int_of("refuse_inserts", 0, 1000000));
    } else if (key == "drop_upload_after_bytes") {
      f.drop_upload_after_bytes =
          int_of("drop_upload_after_bytes", -1, std::numeric_limits<std::int64_t>::max());
    } else if (key == "drop_download_after_bytes") {
      f.drop_download_after_bytes =
          int_of("drop_download_after_bytes", -1, std::numeric_limits<std::int64_t>::max());
    } else if (key == "drop_downloads") {
      f.drop_downloads = static_cast<int>(int_of("drop_downloads", 1, 1000000));
    } else if (key == "drop_completion_reply") {
      if (!j.at(key).is_boolean()) {
        throw std::invalid_argument("drop_completion_reply must be true or false");
      }
      f.drop_completion_reply = j.at(key).get<bool>();
    } else if (key == "delay_ms") {
      f.delay_ms = static_cast<int>(int_of("delay_ms", 0, 600000));
    } else if (key != "require_email_confirmation" && key != "reset") {
      throw std::invalid_argument("unknown fault: " + key);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Impl

void LocalBackend::Impl::open_data_dir() {
  if (opt.data_dir.empty()) throw std::runtime_error("a data directory is required");
  fs::create_directories(opt.data_dir);
  objects_dir = opt.data_dir / "objects";
  uploads_dir = opt.data_dir / "uploads";
  tmp_dir = opt.data_dir / "tmp";
  fs::create_directories(objects_dir);
  fs::create_directories(uploads_dir);
  fs::create_directories(tmp_dir);
  // Half-written standard uploads of an earlier run are worthless.
  for (const auto& e : fs::directory_iterator(tmp_dir)) {
    std::error_code ec;
    fs::remove(e.path(), ec);
  }
  jwt_secret = read_or_create_secret(opt.data_dir / "jwt_secret");

  db = std::make_unique<sqlite::Database>((opt.data_dir / "backend.db").string());
  db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  db->exec(R"sql(
    CREATE TABLE IF NOT EXISTS users(
      id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL,
      user_metadata TEXT NOT NULL DEFAULT '{}', created_at TEXT NOT NULL,
      updated_at TEXT NOT NULL, confirmed_at TEXT, confirmation_sent_at TEXT,
      last_sign_in_at TEXT);
    CREATE TABLE IF NOT EXISTS sessions(
      id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
      created_at TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS refresh_tokens(
      token_hash TEXT PRIMARY KEY,
      session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
      user_id TEXT NOT NULL, revoked INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS buckets(
      id TEXT PRIMARY KEY, public INTEGER NOT NULL, file_size_limit INTEGER);
    CREATE TABLE IF NOT EXISTS objects(
      bucket TEXT NOT NULL, name TEXT NOT NULL, id TEXT NOT NULL, file TEXT NOT NULL,
      size INTEGER NOT NULL, content_type TEXT NOT NULL, cache_control TEXT, owner TEXT,
      created_at TEXT NOT NULL, updated_at TEXT NOT NULL, PRIMARY KEY(bucket, name));
    CREATE TABLE IF NOT EXISTS tus_uploads(
      id TEXT PRIMARY KEY, bucket TEXT NOT NULL, name TEXT NOT NULL, version TEXT NOT NULL,
      length INTEGER NOT NULL, content_type TEXT NOT NULL, cache_control TEXT,
      owner TEXT NOT NULL, upsert INTEGER NOT NULL, expires_at INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS archivos_seguros(
      id TEXT PRIMARY KEY, tamano_bytes INTEGER NOT NULL, creado_en TEXT NOT NULL,
      expira_en TEXT NOT NULL, descargas_actuales INTEGER NOT NULL DEFAULT 0,
      limite_descargas INTEGER NOT NULL DEFAULT 1, estado TEXT NOT NULL DEFAULT 'activo');
  )sql");
  create_finished_uploads_table();
  db->prepare(
        "INSERT INTO buckets(id, public, file_size_limit) VALUES('archivos-cifrados', 0, ?1) "
        "ON CONFLICT(id) DO UPDATE SET file_size_limit = excluded.file_size_limit")
      .bind(1, static_cast<std::int64_t>(opt.file_size_limit))
      .run();
}

void LocalBackend::Impl::require_started() const {
  if (!db) throw std::logic_error("the local backend has not been started");
}

std::string LocalBackend::Impl::base_url(const httplib::Request& req) const {
  const std::string host = req.get_header_value("Host");
  if (host.empty()) {
    return std::string(tls ? "https" : "http") + "://" + opt.host + ":" +
           std::to_string(bound_port);
  }
  return std::string(tls ? "https" : "http") + "://" + host;
}

Caller LocalBackend::Impl::identify(const httplib::Request& req) const {
  Caller c;
  // The whole value, NUL bytes included (the library's header getter would stop at one).
  const auto header = req.headers.find("Authorization");
  if (header == req.headers.end()) return c;
  const std::string& value = header->second;
  if (value.size() < 7 || minusculas(value.substr(0, 7)) != "bearer ") {
    c.kind = Caller::Kind::invalid;
    c.check.malformed = true;
    c.check.error = "Authorization header is not a Bearer token";
    return c;
  }
  c.token = value.substr(7);
  while (!c.token.empty() && c.token.front() == ' ') c.token.erase(c.token.begin());
  if (same_key(c.token, opt.project_key)) {
    c.kind = Caller::Kind::anon;
    return c;
  }
  if (!opt.service_key.empty() && same_key(c.token, opt.service_key)) {
    c.kind = Caller::Kind::service;
    return c;
  }
  c.check = verify_jwt(c.token, jwt_secret, ahora_unix());
  if (!c.check.claims) {
    c.kind = Caller::Kind::invalid;
    return c;
  }
  const json& claims = *c.check.claims;
  const auto role_it = claims.find("role");
  const std::string role =
      role_it != claims.end() && role_it->is_string() ? role_it->get<std::string>() : "";
  if (role == "anon") {
    c.kind = Caller::Kind::anon;
    return c;
  }
  if (role != "authenticated" || !claims.contains("sub") || !claims["sub"].is_string()) {
    c.kind = Caller::Kind::invalid;
    c.check.error = "invalid claim: missing sub claim";
    c.check.claims.reset();
    return c;
  }
  c.kind = Caller::Kind::user;
  c.user_id = claims["sub"].get<std::string>();
  if (const auto e = claims.find("email"); e != claims.end() && e->is_string()) {
    c.email = e->get<std::string>();
  }
  return c;
}

int LocalBackend::Impl::upload_socket(const httplib::Request& req) const {
  return tls ? -1 : connection_fd(req);
}

void LocalBackend::Impl::shut_connections() const {
  for_each_connected_socket([this](int fd, int local_port, int) {
    if (local_port == bound_port) ::shutdown(fd, SHUT_RDWR);
    return false;
  });
}

void LocalBackend::Impl::record(const httplib::Request& req, const httplib::Response& res,
                                bool with_body) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  for (const auto& [k, v] : req.params) r.params.emplace_back(k, v);
  for (const auto& [k, v] : req.headers) {
    if (!is_injected_header(k)) r.headers.emplace_back(k, v);
  }
  if (with_body) {
    r.body_truncated = req.body.size() > kMaxLoggedBody;
    r.body = req.body.substr(0, kMaxLoggedBody);
  }
  r.status = res.status;
  std::lock_guard lock(mu);
  log.push_back(std::move(r));
  while (log.size() > opt.recorded_requests) log.pop_front();
}

namespace {

// The gateway's project key check; true when the request may go on. The key is compared
// whole, NUL bytes included (the library's header getter would stop at one).
bool check_key(const httplib::Request& req, httplib::Response& res, const std::string& key,
               const std::string& service_key) {
  std::string given;
  if (const auto h = req.headers.find("apikey"); h != req.headers.end()) {
    given = h->second;
  } else if (req.has_param("apikey")) {
    given = req.get_param_value("apikey");
  } else {
    set_json(res, 401,
             ojson{{"message", "No API key found in request"},
                   {"hint", "No `apikey` request header or url param was found."}});
    return false;
  }
  if (!same_key(given, key) && (service_key.empty() || !same_key(given, service_key))) {
    set_json(res, 401,
             ojson{{"message", "Invalid API key"},
                   {"hint", "Double check your Supabase `anon` or `service_role` API key."}});
    return false;
  }
  return true;
}

}  // namespace

namespace {

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool is_upload_route(const httplib::Request& req) {
  if (starts_with(req.path, "/storage/v1/upload/resumable")) {
    return req.method == "POST" || req.method == "PATCH";
  }
  if (starts_with(req.path, "/storage/v1/object/")) {
    return req.method == "POST" || req.method == "PUT";
  }
  return false;
}

// Bytes the request says follow its headers (chunked: unknown, as many as the maximum).
std::optional<std::uint64_t> body_length(const httplib::Request& req) {
  if (chunked(req)) return std::numeric_limits<std::uint64_t>::max();
  if (!req.has_header("Content-Length")) return std::nullopt;
  const std::string text = req.get_header_value("Content-Length");
  std::uint64_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc{} || r.ptr != text.data() + text.size()) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return v;
}

// How the body is delimited, when that is ambiguous: several lengths that differ, a length that
// is not a number, a length beside a transfer coding, or any transfer coding but "chunked"
// alone. Such a request could be read one way here and another by whatever sits in front.
std::optional<std::pair<int, std::string>> framing_problem(const httplib::Request& req) {
  const auto lengths = req.headers.equal_range("Content-Length");
  const auto codings = req.headers.equal_range("Transfer-Encoding");
  const bool has_length = lengths.first != lengths.second;
  const bool has_coding = codings.first != codings.second;
  for (auto it = lengths.first; it != lengths.second; ++it) {
    const std::string& text = it->second;
    std::uint64_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc{} || r.ptr != text.data() + text.size() ||
        text != lengths.first->second) {
      return std::pair{400, std::string("Bad Request: invalid Content-Length")};
    }
  }
  if (has_coding) {
    if (has_length) {
      return std::pair{400, std::string("Bad Request: Content-Length with Transfer-Encoding")};
    }
    if (std::next(codings.first) != codings.second ||
        minusculas(codings.first->second) != "chunked") {
      return std::pair{501, std::string("Not Implemented: transfer coding")};
    }
  }
  return std::nullopt;
}

void gateway_error(httplib::Response& res, int status, const std::string& message) {
  set_json(res, status, ojson{{"message", message}});
}

}  // namespace

bool LocalBackend::Impl::refuse_early(const httplib::Request& req, httplib::Response& res) {
  const bool service = starts_with(req.path, "/auth/v1/") ||
                       starts_with(req.path, "/storage/v1/") || starts_with(req.path, "/rest/v1/");
  const bool may_carry_body = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  const auto length = body_length(req);
  const bool body_coming = (length && *length > 0) || chunked(req);
  auto refuse = [&](auto&& answer) {
    answer();
    if (body_coming || (may_carry_body && !length)) close_after_reply(req);
    record(req, res, false);
    return true;
  };
  if (req.path.size() > kMaxPath) {
    return refuse([&] { gateway_error(res, 414, "Request-URI Too Long"); });
  }
  if (const auto problem = framing_problem(req)) {
    // Where this request ends is unknown, so nothing after it on the connection is read.
    close_after_reply(req);
    return refuse([&] { gateway_error(res, problem->first, problem->second); });
  }
  // The library would read a body without a length until the peer closes, and an upload would
  // then be stored as complete whatever was cut off: a length is required.
  if (may_carry_body && !length) {
    return refuse([&] { gateway_error(res, 411, "Length Required"); });
  }
  if (body_coming && !is_upload_route(req) && (chunked(req) || *length > kMaxJsonBody)) {
    return refuse([&] { gateway_error(res, 413, "Request size limit exceeded"); });
  }
  if (!service) return false;
  httplib::Response key_res;
  if (!check_key(req, key_res, opt.project_key, opt.service_key)) {
    return refuse([&] { res = std::move(key_res); });
  }
  if (!body_coming) return false;
  // A bad token is refused before its body is read, in the words of the service it names.
  const Caller caller = identify(req);
  if (caller.kind == Caller::Kind::invalid) {
    httplib::Response token_res;
    const bool refused = starts_with(req.path, "/storage/v1/")
                             ? refuse_storage_token(caller, token_res)
                         : starts_with(req.path, "/rest/v1/") ? refuse_rest_token(caller, token_res)
                                                              : false;
    if (refused) return refuse([&] { res = std::move(token_res); });
  }
  return false;
}

httplib::Server::Handler LocalBackend::Impl::api(Handler h) {
  return [this, h = std::move(h)](const httplib::Request& req, httplib::Response& res) {
    int delay = 0;
    {
      std::lock_guard lock(mu);
      delay = faults.delay_ms;
    }
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (check_key(req, res, opt.project_key, opt.service_key)) h(req, res);
    record(req, res, true);
  };
}

httplib::Server::HandlerWithContentReader LocalBackend::Impl::api_upload(ReaderHandler h) {
  return [this, h = std::move(h)](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
    int delay = 0;
    {
      std::lock_guard lock(mu);
      delay = faults.delay_ms;
    }
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    tl_upload_request = &req;
    if (check_key(req, res, opt.project_key, opt.service_key)) {
      h(req, res, reader);
    } else {
      drain(reader);
    }
    tl_upload_request = nullptr;
    record(req, res, false);
  };
}

void LocalBackend::Impl::setup_routes() {
  add_auth_routes();
  add_storage_routes();
  add_rest_routes();
  add_lookup_routes();
  add_rpc_routes();
  add_web_routes();
  add_owner_rpcs();
  add_sweep_rpcs();

  if (opt.enable_faults) {
    auto admin = [this](const httplib::Request& req, httplib::Response& res) {
      if (!es_loopback(req.remote_addr)) {
        set_json(res, 403, json{{"message", "faults are switched from loopback only"}});
        record(req, res, true);
        return;
      }
      std::lock_guard lock(mu);
      if (req.method == "DELETE") {
        faults = Faults{};
      } else if (req.method == "POST") {
        const json body = parse_client_json(req.body);
        if (!body.is_object()) {
          set_json(res, 400, json{{"message", "body must be a JSON object"}});
          return;
        }
        try {
          Faults next = body.value("reset", false) ? Faults{} : faults;
          apply_faults_json(next, body);
          if (body.contains("require_email_confirmation")) {
            if (!body["require_email_confirmation"].is_boolean()) {
              throw std::invalid_argument("require_email_confirmation must be true or false");
            }
            require_confirmation = body["require_email_confirmation"].get<bool>();
          }
          faults = next;
        } catch (const std::exception& e) {
          set_json(res, 400, json{{"message", e.what()}});
          return;
        }
      }
      json state = faults_to_json(faults);
      state["require_email_confirmation"] = require_confirmation;
      set_json(res, 200, state);
    };
    server->Get("/_velquin/faults", admin);
    server->Post("/_velquin/faults", admin);
    server->Delete("/_velquin/faults", admin);
  }

  // Anything else: the gateway's answer for a path it has no route for.
  auto unknown = [this](const httplib::Request& req, httplib::Response& res) {
    set_json(res, 404, json{{"message", "no Route matched with those values"}});
    record(req, res, true);
  };
  server->Get(".*", unknown);
  server->Post(".*", unknown);
  server->Put(".*", unknown);
  server->Patch(".*", unknown);
  server->Delete(".*", unknown);
  server->Options(".*", unknown);
}

// ---------------------------------------------------------------------------------------------
// LocalBackend

LocalBackend::LocalBackend(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->faults = impl_->opt.faults;
  impl_->require_confirmation = impl_->opt.require_email_confirmation;
}

LocalBackend::~LocalBackend() { stop(); }

void LocalBackend::start() {
  Impl& d = *impl_;
  if (d.running) return;
  if (d.opt.project_key.empty()) throw std::runtime_error("a project key is required");
  if (d.opt.service_key == d.opt.project_key) {
    throw std::runtime_error("the service key must differ from the project key");
  }
  if (!d.opt.allow_non_loopback && !es_loopback(d.opt.host)) {
    throw std::runtime_error("refusing to listen on " + d.opt.host +
                             ": not a loopback address (allow it explicitly)");
  }
  // A client that goes away mid-reply must not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  d.open_data_dir();
  d.stopping = false;

  d.tls = !d.opt.tls_cert.empty() || !d.opt.tls_key.empty();
  if (d.tls) {
    if (d.opt.tls_cert.empty() || d.opt.tls_key.empty()) {
      throw std::runtime_error("HTTPS needs both a certificate and a key");
    }
    auto ssl = std::make_unique<httplib::SSLServer>(d.opt.tls_cert.c_str(), d.opt.tls_key.c_str());
    if (!ssl->is_valid()) throw std::runtime_error("cannot load the TLS certificate or key");
    d.server = std::move(ssl);
  } else {
    d.server = std::make_unique<httplib::Server>();
  }
  httplib::Server& s = *d.server;
  // Upload bodies are limited by the bucket's size (checked by the handlers, streamed to
  // disk); JSON bodies by refuse_early() before they are read.
  s.set_payload_max_length(std::numeric_limits<std::size_t>::max());
  // Every connection holds a worker while it is open, so there are many workers, and a client
  // that stops sending loses its connection soon: a few idle or half-sent connections must not
  // leave the rest waiting. Upload bodies have their own, longer stall guard (body_reader.h).
  s.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  s.set_read_timeout(kReadTimeoutSeconds, 0);
  s.set_write_timeout(kWriteTimeoutSeconds, 0);
  s.set_keep_alive_max_count(kKeepAliveMaxRequests);
  s.set_keep_alive_timeout(kKeepAliveIdleSeconds);
  // A reply goes out as header and body writes; without this, Nagle holds the second one until
  // the client's delayed ACK (some 40 ms per request on loopback).
  s.set_tcp_nodelay(true);
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return impl_->refuse_early(req, res) ? httplib::Server::HandlerResponse::Handled
                                         : httplib::Server::HandlerResponse::Unhandled;
  });
  // A client that asks first (Expect: 100-continue) hears a refusal before it sends anything.
  s.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    return impl_->refuse_early(req, res) ? res.status : 100;
  });
  // No reply carries an exception's text; the log line says what went wrong.
  s.set_exception_handler(
      [this](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown exception";
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        if (impl_->opt.log) impl_->opt.log("error in " + req.method + " " + req.path + ": " + what);
        res.headers.clear();
        if (starts_with(req.path, "/storage/v1/")) {
          storage_error(res, 500, "InternalError", "InternalError", "Internal server error");
        } else {
          set_json(res, 500, json{{"message", "Internal Server Error"}});
        }
      });
  s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    // Called once the reply is written: the moment to end a connection whose body was refused.
    if (tl_close_after_reply == &req) {
      tl_close_after_reply = nullptr;
      if (const int fd = connection_fd(req); fd >= 0) end_connection_now(fd);
    }
    if (!impl_->opt.log) return;
    std::string in = req.get_header_value("Content-Length");
    if (in.empty()) in = std::to_string(req.body.size());
    std::string out = res.get_header_value("Content-Length");
    if (out.empty()) out = std::to_string(res.body.size());
    impl_->opt.log(req.method + " " + req.path + " " + std::to_string(res.status) + " in=" + in +
                   "B out=" + out + "B");
  });
  d.setup_routes();

  if (d.opt.port == 0) {
    d.bound_port = s.bind_to_any_port(d.opt.host);
  } else {
    d.bound_port = s.bind_to_port(d.opt.host, d.opt.port) ? d.opt.port : -1;
  }
  if (d.bound_port <= 0) {
    throw std::runtime_error("cannot listen on " + d.opt.host + ":" + std::to_string(d.opt.port));
  }
  d.thread = std::thread([&s] { s.listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!s.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  d.running = true;
  d.start_sweeper();
}

void LocalBackend::stop() {
  Impl& d = *impl_;
  if (!d.server) return;
  d.stopping = true;
  d.stop_sweeper();
  d.server->stop();
  // Workers blocked on a slow or idle client would hold the stop for their time-outs; shut
  // their connections so that each read ends now. A half-received upload is dropped (its
  // temporary file removed; a resumable upload keeps what arrived, as after any break).
  d.shut_connections();
  if (d.thread.joinable()) d.thread.join();
  d.running = false;
  d.server.reset();
}

int LocalBackend::port() const { return impl_->bound_port; }

std::string LocalBackend::url() const {
  const std::string& h = impl_->opt.host;
  const std::string host = h.find(':') != std::string::npos && h.front() != '[' ? "[" + h + "]" : h;
  return std::string(impl_->tls ? "https" : "http") + "://" + host + ":" +
         std::to_string(impl_->bound_port);
}

const Options& LocalBackend::options() const { return impl_->opt; }

std::vector<RecordedRequest> LocalBackend::requests() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->log.begin(), impl_->log.end()};
}

void LocalBackend::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

Faults LocalBackend::faults() const {
  std::lock_guard lock(impl_->mu);
  return impl_->faults;
}

void LocalBackend::set_faults(const Faults& faults) {
  std::lock_guard lock(impl_->mu);
  impl_->faults = faults;
}

void LocalBackend::reset_faults() { set_faults(Faults{}); }

void LocalBackend::refuse_signups(int status, const std::string& message, const std::string& code) {
  std::lock_guard lock(impl_->mu);
  impl_->faults.signup_status = status;
  impl_->faults.signup_message = message;
  impl_->faults.signup_code = code;
}

void LocalBackend::fail_next_uploads(int count, int status) {
  if (status != 409 && status != 413 && status != 500) {
    throw std::invalid_argument("upload failures are 409, 413 or 500");
  }
  std::lock_guard lock(impl_->mu);
  impl_->faults.fail_uploads = count;
  impl_->faults.fail_upload_status = status;
}

void LocalBackend::refuse_next_inserts(int count) {
  std::lock_guard lock(impl_->mu);
  impl_->faults.refuse_inserts = count;
}

void LocalBackend::drop_next_upload_after(std::int64_t bytes) {
  std::lock_guard lock(impl_->mu);
  impl_->faults.drop_upload_after_bytes = bytes;
}

void LocalBackend::drop_next_completion_reply() {
  std::lock_guard lock(impl_->mu);
  impl_->faults.drop_completion_reply = true;
}

void LocalBackend::drop_next_download_after(std::int64_t bytes, int count) {
  std::lock_guard lock(impl_->mu);
  impl_->faults.drop_download_after_bytes = bytes;
  impl_->faults.drop_downloads = count;
}

void LocalBackend::set_reply_delay_ms(int ms) {
  std::lock_guard lock(impl_->mu);
  impl_->faults.delay_ms = ms;
}

void LocalBackend::set_require_email_confirmation(bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->require_confirmation = on;
}

}  // namespace velquin::backend
