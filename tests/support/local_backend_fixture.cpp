/*
 * Runs backend::LocalBackend inside the test process on a loopback port, with its data in a fresh
 * mkdtemp directory and, when asked, TLS using a self-signed certificate written there. The
 * constructor copies Config into the options, starts the backend, and polls /auth/v1/health with
 * the project key until it gets 200 or 10 seconds pass. url(), client() and export_settings() then
 * all point at that running backend. The destructor stops it before removing the directory.
 */
#include "local_backend_fixture.h"

#include "dev_certificate.h"

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace velquin::test {
namespace fs = std::filesystem;

LocalBackendFixture::LocalBackendFixture() : LocalBackendFixture(Config{}) {}

LocalBackendFixture::LocalBackendFixture(Config config) : key_("velquin-test-project-key") {
  std::string templ = (fs::temp_directory_path() / "velquin-backend-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so `templ` then holds the created path.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("cannot create a temporary directory");
  root_ = templ;
  data_dir_ = root_ / "data";

  backend::Options opt;
  opt.host = "127.0.0.1";
  // Port 0 lets the system pick a port; backend_->port() gives the one actually bound.
  opt.port = 0;
  opt.data_dir = data_dir_;
  opt.project_key = key_;
  opt.enable_faults = config.enable_faults;
  opt.require_email_confirmation = config.require_email_confirmation;
  opt.allow_anon_writes = config.allow_anon_writes;
  opt.jwt_expiry_seconds = config.jwt_expiry_seconds;
  opt.file_size_limit = config.file_size_limit;
  opt.recorded_requests = config.recorded_requests;
  opt.pbkdf2_iterations = 1000;  // tests need speed, not resistance to guessing
  if (config.tls) {
    cert_ = root_ / "cert.pem";
    opt.tls_cert = cert_;
    opt.tls_key = root_ / "key.pem";
    // The certificate is self-signed, so cert_ also serves as the CA file that clients verify
    // against.
    backend::write_self_signed_certificate(opt.tls_cert, opt.tls_key);
  }
  backend_ = std::make_unique<backend::LocalBackend>(opt);
  backend_->start();

  // Wait until it answers.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const httplib::Headers headers{{"apikey", key_}};
  for (;;) {
    int status = 0;
    if (config.tls) {
      httplib::SSLClient c("127.0.0.1", backend_->port());
      c.set_ca_cert_path(cert_.c_str());
      c.enable_server_certificate_verification(true);
      if (auto r = c.Get("/auth/v1/health", headers)) status = r->status;
    } else {
      httplib::Client c("127.0.0.1", backend_->port());
      if (auto r = c.Get("/auth/v1/health", headers)) status = r->status;
    }
    // A connection failure leaves status at 0, and that retries just as a non-200 answer does.
    if (status == 200) break;
    // The deadline is checked after each attempt, so at least one request is made.
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the local backend does not answer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

LocalBackendFixture::~LocalBackendFixture() {
  // The backend is stopped and destroyed before the directory it serves from is removed.
  backend_->stop();
  backend_.reset();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string LocalBackendFixture::url() const { return backend_->url(); }

std::unique_ptr<httplib::Client> LocalBackendFixture::client() const {
  auto c = std::make_unique<httplib::Client>(url());
  if (!cert_.empty()) {
    c->set_ca_cert_path(cert_.c_str());
    c->enable_server_certificate_verification(true);
  }
  // Reads wait up to 30 seconds before the request fails.
  c->set_read_timeout(30, 0);
  return c;
}

// Overwrites both variables process-wide, so anything in the test that reads them reaches this
// backend.
void LocalBackendFixture::export_settings() const {
  ::setenv("SUPABASE_URL", url().c_str(), 1);
  ::setenv("SUPABASE_KEY", key_.c_str(), 1);
}

Sesion LocalBackendFixture::create_confirmed_user(const std::string& email,
                                                  const std::string& password) {
  // The account is created directly on the backend, then signed in; the returned tokens are copied
  // into a Sesion.
  backend_->create_user(email, password, true);
  const backend::SessionTokens t = backend_->sign_in(email, password);
  return Sesion{t.access_token, t.refresh_token, t.expires_at, t.email};
}

}  // namespace velquin::test
