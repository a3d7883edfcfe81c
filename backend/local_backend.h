#pragma once

// A loopback stand-in for the hosted backend (authentication under /auth/v1, object storage
// under /storage/v1, one database table under /rest/v1), for development, demos and tests.
// It is not a production backend: one process, one SQLite file, objects as plain files.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velquin::backend {

// Faults that tests switch on to see how a client copes. All of them are off by default.
struct Faults {
  // Sign-ups answered with this status and message instead of being served (0 = off).
  int signup_status = 0;
  std::string signup_message;
  std::string signup_code;  // error code; empty picks one that suits the status
  // The next `fail_uploads` uploads (standard or resumable creation) fail with this status:
  // 409, 413 or 500.
  int fail_uploads = 0;
  int fail_upload_status = 500;
  // The next `refuse_inserts` database inserts are refused by row-level security.
  int refuse_inserts = 0;
  // The next upload request (standard POST or a resumable PATCH) loses its connection once this
  // many body bytes have arrived (-1 = off). Bytes before the break are kept for a resumable
  // upload, exactly as many as arrived.
  std::int64_t drop_upload_after_bytes = -1;
  // The next resumable PATCH that completes its upload stores the object and then loses its
  // connection instead of replying.
  bool drop_completion_reply = false;
  // The next `drop_downloads` object downloads each lose their connection once this many body
  // bytes have been sent (-1 = off).
  std::int64_t drop_download_after_bytes = -1;
  int drop_downloads = 1;
  // Every reply (but the admin endpoint's) waits this long first.
  int delay_ms = 0;
};

[[nodiscard]] nlohmann::json faults_to_json(const Faults& f);
// Applies the keys present in `j` onto `f`; throws std::invalid_argument on a bad value.
void apply_faults_json(Faults& f, const nlohmann::json& j);

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  std::filesystem::path data_dir;
  std::string project_key;
  // The service role's key (empty: no service role). Whoever holds it may list the packages
  // that are over and remove any object; it must differ from the project key.
  std::string service_key;
  // Seconds between two sweeps that remove packages that are over (also run at start);
  // 0 runs the sweep at start only.
  int sweep_interval_seconds = 60;
  // HTTPS when both are given (PEM files).
  std::filesystem::path tls_cert;
  std::filesystem::path tls_key;
  bool allow_non_loopback = false;
  // Serves /_velquin/faults (loopback callers only).
  bool enable_faults = false;
  bool require_email_confirmation = false;
  // Also lets the project key alone (role anon) upload and insert, as a project whose storage
  // and table policies name `anon` as well as `authenticated` would.
  bool allow_anon_writes = false;
  Faults faults;
  int pbkdf2_iterations = 100000;
  int jwt_expiry_seconds = 3600;
  // Size limit of the bucket archivos-cifrados, in bytes.
  std::int64_t file_size_limit = 1073741852;
  // How long a recipient's claim lets the package's object be read with the project key (never
  // past the package's expiry): 3 hours, so that a 1 GiB package finishes, resumed with Range
  // if it broke, on a link of 1 Mbit/s (about 2.4 hours).
  int read_window_seconds = 3 * 3600;
  // The receiving page's files, served under /recibir/ (empty: the source tree's web/).
  std::filesystem::path web_dir;
  // One line per request (method, path, status, sizes); never bodies, queries or headers.
  std::function<void(const std::string&)> log;
  // requests() keeps the newest this many requests; older ones are dropped, so a backend that
  // runs for days does not grow with every request.
  std::size_t recorded_requests = 1000;
};

struct UserInfo {
  std::string id;
  std::string email;
  bool confirmed = false;
};

struct ObjectInfo {
  std::string bucket;
  std::string name;
  std::string id;
  std::int64_t size = 0;
  std::string content_type;
  std::string owner;           // user id of the uploader
  std::filesystem::path file;  // where its bytes lie on disk
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> params;   // query string, decoded
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;  // only for requests that are not uploads; at most 64 KiB
  bool body_truncated = false;
  int status = 0;

  [[nodiscard]] std::optional<std::string> header(const std::string& name) const;  // any case
  [[nodiscard]] std::optional<std::string> param(const std::string& name) const;
};

// What a successful sign-in hands out.
struct SessionTokens {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;
  std::string user_id;
  std::string email;
};

class LocalBackend {
 public:
  explicit LocalBackend(Options options);
  ~LocalBackend();
  LocalBackend(const LocalBackend&) = delete;
  LocalBackend& operator=(const LocalBackend&) = delete;

  // Opens the data directory, binds and starts serving on a thread of its own; returns once
  // connections are accepted. Throws std::runtime_error when it cannot.
  void start();
  // Stops serving and waits for the thread. Safe to call twice.
  void stop();

  [[nodiscard]] int port() const;
  // http(s)://host:port without a trailing slash.
  [[nodiscard]] std::string url() const;
  [[nodiscard]] const Options& options() const;

  // What the backend holds, for tests.
  [[nodiscard]] std::vector<UserInfo> users() const;
  [[nodiscard]] std::vector<ObjectInfo> objects(const std::string& bucket) const;
  [[nodiscard]] std::optional<std::string> object_bytes(const std::string& bucket,
                                                        const std::string& name) const;
  [[nodiscard]] std::vector<nlohmann::ordered_json> rows(const std::string& table) const;
  [[nodiscard]] std::vector<RecordedRequest> requests() const;  // oldest first
  void clear_requests();

  // Direct account handling, for tests: creates a user (throws std::runtime_error when the
  // address is taken), confirms an address, signs a user in without HTTP.
  std::string create_user(const std::string& email, const std::string& password,
                          bool confirmed = true);
  void confirm_user(const std::string& email);
  [[nodiscard]] SessionTokens sign_in(const std::string& email, const std::string& password);
  // An access token for the user that expires `valid_seconds` from now (may be negative).
  [[nodiscard]] std::string mint_access_token(const std::string& user_id, int valid_seconds);

  // Faults (also reachable over HTTP at /_velquin/faults when enable_faults is set).
  [[nodiscard]] Faults faults() const;
  void set_faults(const Faults& faults);
  void reset_faults();
  void refuse_signups(int status, const std::string& message, const std::string& code = {});
  void fail_next_uploads(int count, int status);
  void refuse_next_inserts(int count);
  void drop_next_upload_after(std::int64_t bytes);
  void drop_next_completion_reply();
  void drop_next_download_after(std::int64_t bytes, int count = 1);
  void set_reply_delay_ms(int ms);
  void set_require_email_confirmation(bool on);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velquin::backend
