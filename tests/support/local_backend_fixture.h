#pragma once

// The local backend for tests: started in-process on a free loopback port with a fresh data
// directory, stopped (and its directory removed) when the fixture goes away.
//
//   velquin::test::LocalBackendFixture backend;           // plain HTTP, faults switchable
//   backend.export_settings();                            // SUPABASE_URL / SUPABASE_KEY
//   velquin::Sesion s = backend.create_confirmed_user("ana@example.com", "secreto123");
//   backend->fail_next_uploads(1, 500);                   // any LocalBackend call
//   EXPECT_EQ(backend->objects("archivos-cifrados").size(), 1u);

#include "local_backend.h"
#include "services/sesion.h"

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>

namespace velquin::test {

class LocalBackendFixture {
 public:
  struct Config {
    bool tls = false;  // HTTPS with a self-signed certificate for 127.0.0.1 (see ca_file())
    bool enable_faults = true;
    bool require_email_confirmation = false;
    bool allow_anon_writes = false;
    int jwt_expiry_seconds = 3600;
    std::int64_t file_size_limit = 1073741852;
    std::size_t recorded_requests = 1000;
  };

  LocalBackendFixture();
  explicit LocalBackendFixture(Config config);
  ~LocalBackendFixture();
  LocalBackendFixture(const LocalBackendFixture&) = delete;
  LocalBackendFixture& operator=(const LocalBackendFixture&) = delete;

  // http(s)://127.0.0.1:<port>
  [[nodiscard]] std::string url() const;
  [[nodiscard]] const std::string& key() const noexcept { return key_; }
  [[nodiscard]] const std::filesystem::path& data_dir() const noexcept { return data_dir_; }
  // With tls: the PEM certificate the server presents (a client trusts it as its CA).
  [[nodiscard]] const std::filesystem::path& ca_file() const noexcept { return cert_; }

  // Inspection and fault setters.
  [[nodiscard]] backend::LocalBackend& server() noexcept { return *backend_; }
  backend::LocalBackend* operator->() noexcept { return backend_.get(); }

  // An HTTP client for this backend (with tls: trusting its certificate, verification on).
  [[nodiscard]] std::unique_ptr<httplib::Client> client() const;

  // Sets SUPABASE_URL and SUPABASE_KEY in this process's environment to this backend.
  void export_settings() const;

  // Creates a confirmed account and signs it in directly (no HTTP): its session.
  [[nodiscard]] Sesion create_confirmed_user(const std::string& email, const std::string& password);

 private:
  std::filesystem::path root_;
  std::filesystem::path data_dir_;
  std::filesystem::path cert_;
  std::string key_;
  std::unique_ptr<backend::LocalBackend> backend_;
};

}  // namespace velquin::test
