// The receiving page under /recibir/: the static files of web/ and a config.js generated for
// this backend, so that the page reads and claims packages here, on its own origin. Every file
// comes with the page's content policy, its connections narrowed to this backend's origin.

#include "backend_internal.h"

#include <fstream>
#include <sstream>

#ifndef VELQUIN_WEB_DIR
#define VELQUIN_WEB_DIR ""
#endif
#ifndef VELQUIN_WEB_INSTALL_DIR
#define VELQUIN_WEB_INSTALL_DIR ""
#endif

namespace velquin::backend {
namespace fs = std::filesystem;
namespace {

// The page's own files only: one flat directory, plain names, three kinds.
const char* content_type_for(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return nullptr;
  for (std::size_t i = 0; i < dot; ++i) {
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return nullptr;
  }
  const std::string ext = name.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  return nullptr;
}

// The page's policy with `origin` as the only place it may connect to. The page's own <meta>
// policy is wider (it cannot know the backend); a browser applies both, so the header decides.
std::string content_policy(const std::string& origin) {
  return "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
         "connect-src " +
         origin + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

// scheme://host[:port] from the address config.js names; 'self' (the same origin, as the page
// is served here) when the Host header held anything else.
std::string policy_origin(const std::string& base_url) {
  const auto scheme_end = base_url.find("://");
  if (scheme_end == std::string::npos) return "'self'";
  const std::string host = base_url.substr(scheme_end + 3);
  if (host.empty() || host.size() > 255) return "'self'";
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return "'self'";
  }
  return base_url;
}

void page_headers(httplib::Response& res, const std::string& base_url) {
  res.set_header("Content-Security-Policy", content_policy(policy_origin(base_url)));
  res.set_header("Cache-Control", "no-cache");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Frame-Options", "DENY");
}

void not_found(httplib::Response& res) {
  res.status = 404;
  res.set_content("No encontrado\n", "text/plain; charset=utf-8");
}

// Where the page's files are when none was given: installed beside the program (its
// directory's ../share/...), or else the source tree the program was built from.
fs::path default_web_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && *VELQUIN_WEB_INSTALL_DIR) {
    const fs::path installed = exe.parent_path().parent_path() / VELQUIN_WEB_INSTALL_DIR;
    if (fs::is_regular_file(installed / "index.html", ec)) return installed;
  }
  return fs::path(VELQUIN_WEB_DIR);
}

}  // namespace

void LocalBackend::Impl::add_web_routes() {
  const fs::path dir = opt.web_dir.empty() ? default_web_dir() : opt.web_dir;

  server->Get("/recibir", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect("/recibir/");
    record(req, res, false);
  });
  server->Get(R"(/recibir/(.*))", [this, dir](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1].str().empty() ? "index.html" : req.matches[1].str();
    page_headers(res, base_url(req));
    if (name == "config.js") {
      // The project key is the public client key, the same one a hosted page ships.
      const std::string text = "export const SUPABASE_URL = " + json(base_url(req)).dump() +
                               ";\nexport const SUPABASE_KEY = " + json(opt.project_key).dump() +
                               ";\n";
      res.set_header("Cache-Control", "no-store");
      res.set_content(text, "text/javascript; charset=utf-8");
      record(req, res, false);
      return;
    }
    const char* type = content_type_for(name);
    std::error_code ec;
    if (!type || dir.empty() || !fs::is_regular_file(dir / name, ec)) {
      not_found(res);
      record(req, res, false);
      return;
    }
    std::ifstream in(dir / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
      res.status = 500;
      res.set_content("No se pudo leer la página\n", "text/plain; charset=utf-8");
    } else {
      res.set_content(text.str(), type);
    }
    record(req, res, false);
  });
}

}  // namespace velquin::backend
