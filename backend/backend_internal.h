#pragma once

// Shared state and helpers of the local backend's request handlers (not part of its interface).

#include "local_backend.h"

#include "almacen_objetos.h"
#include "backend_crypto.h"
#include "base/secure_random.h"
#include "base/sqlite_db.h"
#include "base/texto.h"
#include "base/time_format.h"
#include "body_reader.h"
#include "cerrado.h"
#include "json_depth.h"
#include "transporte_mhd.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velquin::backend {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Who is calling, from the Authorization header.
struct Caller {
  enum class Kind { missing, anon, user, invalid, service };  // service: the service role key
  Kind kind = Kind::missing;
  std::string user_id;
  std::string email;
  std::string token;
  JwtCheck check;  // for invalid tokens: why
};

// A fresh opaque refresh token.
[[nodiscard]] std::string new_refresh_token();

struct LocalBackend::Impl {
  explicit Impl(Options o) : opt(std::move(o)) {}

  Options opt;
  std::string jwt_secret;
  std::unique_ptr<httplib::Server> server;
  std::unique_ptr<TransporteMhd> transporte;  // owns the sockets (transporte_mhd.h)
  int bound_port = 0;
  bool tls = false;
  std::atomic<bool> running{false};
  std::atomic<bool> stopping{false};  // set by stop(): body readers give up at once

  mutable std::mutex mu;  // guards everything below (cerrado.h)
  std::unique_ptr<sqlite::Database> db;
  std::unique_ptr<AlmacenObjetos> almacen;  // objects and resumable uploads
  Faults faults;
  bool require_confirmation = false;
  std::deque<RecordedRequest> log;  // the newest opt.recorded_requests

  std::filesystem::path objects_dir;
  std::filesystem::path uploads_dir;
  std::filesystem::path tmp_dir;

  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  using ReaderHandler = std::function<void(const httplib::Request&, httplib::Response&,
                                           const httplib::ContentReader&)>;

  // Throws std::logic_error before start() has opened the data directory.
  void require_started() const;

  // local_backend.cpp
  void open_data_dir();
  void setup_routes();
  [[nodiscard]] std::string base_url(const httplib::Request& req) const;
  void record(const httplib::Request& req, const httplib::Response& res, bool with_body);

  // fallos.cpp: the switch for injected faults.
  void add_fault_routes();

  // pasarela.cpp
  // Wraps an endpoint of the service: the reply delay, the project key check and the request
  // log. Upload endpoints are logged without their body.
  [[nodiscard]] httplib::Server::Handler api(Handler h);
  [[nodiscard]] httplib::Server::HandlerWithContentReader api_upload(ReaderHandler h);
  [[nodiscard]] Caller identify(const httplib::Request& req) const;
  // Checks made before any body is read (path length, project key, body size, a bad token
  // when a body is coming); true after answering the request.
  [[nodiscard]] bool refuse_early(const httplib::Request& req, httplib::Response& res);

  // conexiones.cpp
  // The request's socket for reading an upload body directly; -1 over TLS.
  [[nodiscard]] int upload_socket(const httplib::Request& req) const;
  // How upload bodies are read: pieces, stall guard, the stop switch.
  [[nodiscard]] BodyReadLimits body_limits() const {
    BodyReadLimits l;
    l.stopping = &stopping;
    return l;
  }
  // Shuts every connection of this server (stop() uses it so that no read waits).
  void shut_connections() const;

  // auth_api.cpp
  void add_auth_routes();
  void add_token_route();
  void add_user_routes();
  // auth_usuarios.cpp
  [[nodiscard]] std::string create_user(const Cerrado&, const std::string& email,
                                        const std::string& password_hash, bool confirmed,
                                        const json& user_metadata);
  [[nodiscard]] ojson user_json(const Cerrado&, const std::string& user_id);
  [[nodiscard]] json new_session(const Cerrado&, const std::string& user_id);
  [[nodiscard]] std::string access_token(const Cerrado&, const std::string& user_id,
                                         const std::string& session_id, int valid_seconds);

  // auth_recuperacion.cpp: password recovery (the link goes to the log, standing in for a mail).
  void add_recovery_routes();
  // auth_nueva_contrasena.cpp: the page the link opens and its form for the new password.
  void add_new_password_routes();

  // storage_api.cpp: download and removal; subida_estandar.cpp and subida_reanudable.cpp: the
  // two kinds of upload.
  void add_storage_routes();
  void add_standard_upload_routes();
  void add_resumable_routes();
  void download(const httplib::Request& req, httplib::Response& res);
  // The removed object's row when the caller may remove it (its uploader, or the service role).
  std::optional<ojson> remove_object(const Cerrado&, const Caller& caller,
                                     const std::string& bucket, const std::string& name);

  // rest_api.cpp
  void add_rest_routes();
  void add_rest_insert_route();
  void add_rest_read_routes();

  // rpc_api.cpp: the recipient's claim and the read rule it opens.
  void add_rpc_routes();
  [[nodiscard]] ojson claim_package(const std::string& package_id);
  // Whether the caller may read the object (the uploader always; anyone with the project key
  // while a claim's read window is open).
  [[nodiscard]] bool may_read(const Cerrado&, const Caller& caller, const std::string& bucket,
                              const std::string& name, const std::string& owner);

  // rpc_consulta.cpp: the claim-free look-up of a package's public fields.
  void add_lookup_routes();
  [[nodiscard]] ojson look_up_package(const std::string& package_id);

  // web_page.cpp: the receiving page under /recibir/.
  void add_web_routes();

  // Database functions served under /rest/v1/rpc/ besides the claim, by name. Each gets the
  // caller and the parsed JSON object of arguments, and answers the request.
  using RpcFunction = std::function<void(const Caller&, const json&, httplib::Response&)>;
  std::map<std::string, RpcFunction> rpc_functions;

  // rpc_propietario.cpp: what a package's owner may ask and do (revoke, states).
  void add_owner_rpcs();

  // sweep.cpp: removal of packages that are over, at start and on a timer of its own.
  struct Sweeper;
  std::shared_ptr<Sweeper> sweeper;
  void add_sweep_rpcs();
  void start_sweeper();
  void stop_sweeper();
  // Copies the object's owner aside before the object goes, so that the owner can still ask
  // about the package and revoke it afterwards.
  void remember_owner(const Cerrado&, const std::string& package_id);
};

// Longest JSON (non-upload) request body; a longer one is refused unread with 413.
inline constexpr std::size_t kMaxJsonBody = 1024 * 1024;
// Longest request path; a longer one is refused with 414 before any route is matched.
inline constexpr std::size_t kMaxPath = 2048;

// Reads (and throws away) what is left of a request body, so that the connection stays usable;
// past kMaxJsonBody bytes it stops and the connection is closed after the reply instead.
void drain(const httplib::ContentReader& reader);
// Breaks the TCP connection the request came on (the reply is never seen).
void drop_connection(const httplib::Request& req);
// The socket the request came on, or -1.
[[nodiscard]] int connection_fd(const httplib::Request& req);
// Closes the connection once the reply is written: what is left of the body is never read.
void close_after_reply(const httplib::Request& req);

// Token refusals in each service's own words, for refuse_early(); true when refused.
[[nodiscard]] bool refuse_storage_token(const Caller& c, httplib::Response& res);
[[nodiscard]] bool refuse_rest_token(const Caller& c, httplib::Response& res);

// auth_api.cpp: the auth service's error body (in the form the request's API version asks
// for), its JSON body (nothing after answering bad_json), its e-mail check ("" when usable, or
// the reason in the service's words) and its version header.
void auth_error_reply(const httplib::Request& req, httplib::Response& res, int status,
                      const std::string& code, const std::string& message);
[[nodiscard]] std::optional<json> parse_auth_body(const httplib::Request& req,
                                                  httplib::Response& res);
[[nodiscard]] std::string auth_email_problem(const std::string& email);
void echo_auth_version(const httplib::Request& req, httplib::Response& res);

void set_json(httplib::Response& res, int status, const json& body);
void set_json(httplib::Response& res, int status, const ojson& body);

// The database gateway's error body, {code, details, hint, message}; a 401 also names the
// Bearer scheme.
void rpc_error(httplib::Response& res, int status, const std::string& code,
               const std::string& message, const json& hint = nullptr);

// A package ID in its canonical lower-case form, or nothing when the text (or the JSON value,
// which must be a string) is not a UUID.
[[nodiscard]] std::optional<std::string> canonical_uuid(const std::string& text);
[[nodiscard]] std::optional<std::string> canonical_uuid(const json& value);

// Storage's error body: HTTP 400 (or 500) with the real code in statusCode.
void storage_error(httplib::Response& res, int code, const std::string& error_code,
                   const std::string& error, const std::string& message);

}  // namespace velquin::backend
