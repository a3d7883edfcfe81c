/*
 * Runs the local backend and its HTTP plumbing. start() checks the options, then open_data_dir()
 * lays out the folders, the signing secret, the SQLite schema and the object store. It then sets
 * the httplib server's hooks and routes and hands socket handling to a TransporteMhd, which passes
 * each request to that server's routing. record() copies finished requests into a bounded log
 * guarded by mu, which requests() and clear_requests() read and empty. stop() stops the sweeper,
 * then the transport, then drops the server, and does nothing once no server exists.
 */
#include "local_backend.h"

#include "almacen_objetos.h"
#include "backend_internal.h"
#include "base/base64.h"
#include "base/descriptores.h"
#include "base/loopback.h"
#include "base/secure_random.h"
#include "transporte_mhd.h"
#include "transporte_peticion.h"
#include "transporte_servidor.h"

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

// record() keeps at most this many body bytes (64 KiB) and sets body_truncated when the body was
// longer.
constexpr std::size_t kMaxLoggedBody = 64 * 1024;

// The whole text of a PEM file; empty when it cannot be read.
std::string read_pem(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives an empty string, which start() reports as a failure to load
  // the certificate or key.
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool is_injected_header(const std::string& name) {
  // httplib adds these to every request it parses; they were not sent by the client.
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// Returns the signing secret stored in `path`, creating it on first run. O_EXCL makes "create only
// if absent" a single step, so when two processes race only one writes and the other gets EEXIST
// and reads. A new secret is 48 random bytes in base64, which is 64 characters.
std::string read_or_create_secret(const fs::path& path) {
  DescriptorUnico fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.valid()) {
    const std::vector<unsigned char> raw = bytes_aleatorios(48);
    const std::string text = base64_encode(raw.data(), raw.size());
    ::fchmod(fd.get(), 0600);
    const bool written =
        ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The descriptor is closed by hand so that a failing close() counts as a failed write, along
    // with a short write.
    const bool ok = ::close(fd.release()) == 0 && written;
    if (!ok) throw std::runtime_error("cannot write " + path.string());
    return text;
  }
  // Any error other than "already exists" (for example no permission) is fatal; open_data_dir()
  // creates the directory before calling this.
  if (errno != EEXIST) throw std::runtime_error("cannot create " + path.string());
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Fewer than 32 characters is refused, and that includes an empty or unreadable file.
  if (text.size() < 32) throw std::runtime_error("unusable signing secret in " + path.string());
  return text;
}

// The request whose connection is to close once its reply is out (close_after_reply()).
thread_local const httplib::Request* tl_close_after_reply = nullptr;

}  // namespace

void close_after_reply(const httplib::Request& req) {
  // The library writes the reply after the handler returns and then calls the logger on the
  // same thread; the logger shuts the connection (see start()).
  tl_close_after_reply = &req;
  cerrar_conexion_tras_respuesta();
}

// Error texts echo what the client sent, which need not be UTF-8: such bytes are replaced
// rather than making the dump throw.
void set_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

// The ordered variant writes keys in insertion order, so storage_error() bodies list statusCode,
// code, error, message in that order.
void set_json(httplib::Response& res, int status, const ojson& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, ojson::error_handler_t::replace), "application/json");
}

// The body's statusCode is `code` as a string, while the HTTP status collapses to 500 for codes of
// 500 and above and 400 otherwise. For example, code 404 gives HTTP 400 with "statusCode":"404".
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
  // Both sides are lower-cased, and the first match in received order wins; later duplicates are
  // never returned.
  const std::string want = minusculas(name);
  for (const auto& [k, v] : headers) {
    if (minusculas(k) == want) return v;
  }
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::param(const std::string& name) const {
  // Names compare exactly, case included, and the first match wins.
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Impl

void LocalBackend::Impl::open_data_dir() {
  // Creates objects/, uploads/ and tmp/ under data_dir, empties tmp/, loads the secret, then opens
  // backend.db. The object store and the bucket row come last because both need db.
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
    // The error_code overload makes an entry that cannot be removed (a non-empty directory, say)
    // get skipped instead of aborting start().
    fs::remove(e.path(), ec);
  }
  jwt_secret = read_or_create_secret(opt.data_dir / "jwt_secret");

  db = std::make_unique<sqlite::Database>((opt.data_dir / "backend.db").string());
  db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  // IF NOT EXISTS lets this run on every start; tables that already exist are left as they are,
  // columns included.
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
  almacen = std::make_unique<AlmacenObjetos>(*db, objects_dir, uploads_dir, tmp_dir);
  almacen->crear_tablas(Cerrado(mu));
  // The first run creates the bucket as non-public. Later runs only replace file_size_limit with
  // the current option, so restarting with a new limit changes it while the bucket's public flag
  // stays.
  db->prepare(
        "INSERT INTO buckets(id, public, file_size_limit) VALUES('archivos-cifrados', 0, ?1) "
        "ON CONFLICT(id) DO UPDATE SET file_size_limit = excluded.file_size_limit")
      .bind(1, static_cast<std::int64_t>(opt.file_size_limit))
      .run();
}

void LocalBackend::Impl::require_started() const {
  // db is set only by open_data_dir(), so it marks that start() got at least that far.
  if (!db) throw std::logic_error("the local backend has not been started");
}

// Builds URLs from the Host header the client sent, so returned links use the address the client
// used. Only without that header does it fall back to the configured host and bound port.
std::string LocalBackend::Impl::base_url(const httplib::Request& req) const {
  const std::string host = req.get_header_value("Host");
  if (host.empty()) {
    return std::string(tls ? "https" : "http") + "://" + opt.host + ":" +
           std::to_string(bound_port);
  }
  return std::string(tls ? "https" : "http") + "://" + host;
}

void LocalBackend::Impl::record(const httplib::Request& req, const httplib::Response& res,
                                bool with_body) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  for (const auto& [k, v] : req.params) r.params.emplace_back(k, v);
  for (const auto& [k, v] : req.headers) {
    // Headers that httplib adds itself are left out, so the log holds only what came over the
    // wire.
    if (!is_injected_header(k)) r.headers.emplace_back(k, v);
  }
  if (with_body) {
    // For example, a 100 KiB body is stored as its first 65536 bytes with body_truncated set.
    r.body_truncated = req.body.size() > kMaxLoggedBody;
    r.body = req.body.substr(0, kMaxLoggedBody);
  }
  r.status = res.status;
  // log is shared with requests() and clear_requests(), which take the same mu.
  const Cerrado cerrado(mu);
  log.push_back(std::move(r));
  while (log.size() > opt.recorded_requests) log.pop_front();
}

namespace {

// The start of a path, for the reply to an exception.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// Specific route groups are registered before the ".*" catch-alls. httplib tries handlers in
// registration order, so registering a catch-all first would swallow every request.
void LocalBackend::Impl::setup_routes() {
  add_auth_routes();
  add_recovery_routes();
  add_storage_routes();
  add_rest_routes();
  add_lookup_routes();
  add_rpc_routes();
  add_web_routes();
  add_owner_rpcs();
  add_sweep_rpcs();

  // The fault-injection endpoints exist only when enable_faults is set.
  if (opt.enable_faults) add_fault_routes();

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
  // Working copies of the starting fault settings and the confirmation requirement are taken out
  // of opt.
  impl_->faults = impl_->opt.faults;
  impl_->require_confirmation = impl_->opt.require_email_confirmation;
}

// stop() returns at once when no server exists, so destroying a backend that never started or was
// already stopped does no harm.
LocalBackend::~LocalBackend() { stop(); }

void LocalBackend::start() {
  Impl& d = *impl_;
  // A second start() while running is a no-op.
  if (d.running) return;
  if (d.opt.project_key.empty()) throw std::runtime_error("a project key is required");
  // The project key is non-empty at this point, so an empty service key (no service role) always
  // passes.
  if (d.opt.service_key == d.opt.project_key) {
    throw std::runtime_error("the service key must differ from the project key");
  }
  if (!d.opt.allow_non_loopback && !es_loopback(d.opt.host)) {
    throw std::runtime_error("refusing to listen on " + d.opt.host +
                             ": not a loopback address (allow it explicitly)");
  }
  // A client that goes away mid-reply must not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The data directory is opened before any server object exists, so a bad directory or a bad
  // secret fails start() early.
  d.open_data_dir();
  // stopping is reset so that a backend can be started again after stop().
  d.stopping = false;

  // Setting either path asks for HTTPS, and the check below then requires both, so a lone
  // certificate or key is an error rather than silently serving plain HTTP.
  d.tls = !d.opt.tls_cert.empty() || !d.opt.tls_key.empty();
  OpcionesTransporte transporte;
  transporte.host = d.opt.host;
  transporte.puerto = d.opt.port;
  if (d.tls) {
    if (d.opt.tls_cert.empty() || d.opt.tls_key.empty()) {
      throw std::runtime_error("HTTPS needs both a certificate and a key");
    }
    transporte.certificado_pem = read_pem(d.opt.tls_cert);
    transporte.clave_pem = read_pem(d.opt.tls_key);
    if (transporte.certificado_pem.empty() || transporte.clave_pem.empty()) {
      throw std::runtime_error("cannot load the TLS certificate or key");
    }
  }
  // Every route stays on the library's server; the transport owns the sockets and hands each
  // request whose head is in to a worker (transporte_mhd.h has its limits and time-outs).
  auto rutas = std::make_unique<ServidorRutas>();
  // A raw pointer is taken before ownership moves into d.server. The transport's callback and
  // marcar_en_servicio() use it, and stop() destroys the transport before the server.
  ServidorRutas* servidor = rutas.get();
  d.server = std::move(rutas);
  httplib::Server& s = *d.server;
  // Upload bodies are limited by the bucket's size (checked by the handlers, streamed to
  // disk); JSON bodies by refuse_early() before they are read.
  s.set_payload_max_length(std::numeric_limits<std::size_t>::max());
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Returning Handled skips routing, so the refusal written into res is the whole reply.
    return impl_->refuse_early(req, res) ? httplib::Server::HandlerResponse::Handled
                                         : httplib::Server::HandlerResponse::Unhandled;
  });
  // A client that asks first (Expect: 100-continue) hears a refusal before it sends anything.
  s.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Returning the refusal's status instead of 100 tells the client not to send its body.
    return impl_->refuse_early(req, res) ? res.status : 100;
  });
  // No reply carries an exception's text; the log line says what went wrong.
  s.set_exception_handler(
      [this](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown exception";
        try {
          // A null ep, or a thrown object that is not a std::exception, leaves the text "unknown
          // exception".
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        if (impl_->opt.log) impl_->opt.log("error in " + req.method + " " + req.path + ": " + what);
        // Headers the handler set before throwing are dropped so they do not go out with the 500
        // body.
        res.headers.clear();
        if (starts_with(req.path, "/storage/v1/")) {
          storage_error(res, 500, "InternalError", "InternalError", "Internal server error");
        } else {
          set_json(res, 500, json{{"message", "Internal Server Error"}});
        }
      });
  s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    // The marker is cleared once the reply it names has been logged, so it never outlives that
    // request.
    if (tl_close_after_reply == &req) tl_close_after_reply = nullptr;
    if (!impl_->opt.log) return;
    std::string in = req.get_header_value("Content-Length");
    // Without a Content-Length header the logged size falls back to the body's length.
    if (in.empty()) in = std::to_string(req.body.size());
    std::string out = res.get_header_value("Content-Length");
    if (out.empty()) out = std::to_string(res.body.size());
    impl_->opt.log(req.method + " " + req.path + " " + std::to_string(res.status) + " in=" + in +
                   "B out=" + out + "B");
  });
  // Routes are added after the hooks; setup_routes() needs d.server to exist already.
  d.setup_routes();

  d.transporte = std::make_unique<TransporteMhd>(
      std::move(transporte), [servidor](httplib::Stream& flujo) { servidor->procesar(flujo); });
  d.transporte->iniciar();
  // The port is read back only after the transport has started, so port 0 yields the port actually
  // bound.
  d.bound_port = d.transporte->puerto();
  servidor->marcar_en_servicio(d.transporte->socket_escucha());
  d.running = true;
  // The sweeper starts last, once requests are being accepted.
  d.start_sweeper();
}

void LocalBackend::stop() {
  Impl& d = *impl_;
  // No server means the backend was never started or is already stopped, so a second stop() does
  // nothing.
  if (!d.server) return;
  d.stopping = true;
  d.stop_sweeper();
  // Every connection ends now and the workers finish: a half-received upload is dropped (its
  // temporary file removed; a resumable upload keeps what arrived, as after any break).
  if (d.transporte) d.transporte->parar();
  d.transporte.reset();
  // The cast holds because start() only ever creates d.server as a ServidorRutas.
  static_cast<ServidorRutas&>(*d.server).marcar_parado();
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
  const Cerrado cerrado(impl_->mu);
  // The copy is made with mu held, so a concurrent record() cannot change the log mid-copy;
  // entries come out oldest first.
  return {impl_->log.begin(), impl_->log.end()};
}

void LocalBackend::clear_requests() {
  const Cerrado cerrado(impl_->mu);
  impl_->log.clear();
}

}  // namespace velquin::backend
