#pragma once

// One local backend for the whole fuzzing run, started on first use, and what every HTTP
// target checks: the server answers, and never with a 5xx (a fault in the handler).

#include "local_backend.h"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace velquin::fuzz {

struct Backend {
  std::filesystem::path dir;
  std::unique_ptr<backend::LocalBackend> server;
  std::string user_token;
  std::unique_ptr<httplib::Client> client;

  static Backend& get() {
    static Backend b;
    return b;
  }

  httplib::Headers headers() const {
    return {{"apikey", "fuzz-key"}, {"Authorization", "Bearer " + user_token}};
  }

 private:
  Backend() {
    std::string templ = (std::filesystem::temp_directory_path() / "velquin-fuzz-XXXXXX").string();
    if (!::mkdtemp(templ.data())) std::abort();
    dir = templ;
    backend::Options o;
    o.data_dir = dir / "data";
    o.project_key = "fuzz-key";
    o.pbkdf2_iterations = 1;
    server = std::make_unique<backend::LocalBackend>(o);
    server->start();
    const std::string id = server->create_user("fuzz@example.com", "fuzz-password");
    user_token = server->sign_in("fuzz@example.com", "fuzz-password").access_token;
    (void)id;
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);
    client->set_url_encode(false);
    client->set_read_timeout(10, 0);
  }
};

// Aborts (a finding) unless the server answered without a server error.
inline void expect_answer(const httplib::Result& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: no answer (%s)\n", what, httplib::to_string(r.error()).c_str());
    std::abort();
  }
  if (r->status >= 500 || r->has_header("EXCEPTION_WHAT")) {
    std::fprintf(stderr, "%s: status %d, body %s\n", what, r->status, r->body.c_str());
    std::abort();
  }
}

// Text safe in a header value: control characters dropped, at most `max` bytes.
inline std::string header_text(std::string s, std::size_t max = 512) {
  std::string out;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out.push_back(c);
    if (out.size() >= max) break;
  }
  return out;
}

// Percent-encodes everything but letters, digits and the characters filters are built from.
inline std::string query_text(const std::string& s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("=&.,*-_:()").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace velquin::fuzz
