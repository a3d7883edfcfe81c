// The gateway in front of every route: the checks made before a body is read (path length,
// framing, the project key, the body's size, a bad token), the caller's identity, and the
// wrappers that give each route its reply delay, key check and log entry.

#include "auth_nueva_contrasena.h"
#include "backend_internal.h"

#include <openssl/crypto.h>

#include <charconv>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>
#include <utility>

namespace velquin::backend {
namespace {

bool same_key(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The one transfer coding served (framing checked by refuse_early(): nothing but exactly
// "chunked" gets this far).
bool chunked(const httplib::Request& req) {
  return minusculas(req.get_header_value("Transfer-Encoding")) == "chunked";
}

// The upload request being handled on this thread (set by api_upload), for drain().
thread_local const httplib::Request* tl_upload_request = nullptr;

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

bool is_upload_route(const httplib::Request& req) {
  if (req.path.starts_with("/storage/v1/upload/resumable")) {
    return req.method == "POST" || req.method == "PATCH";
  }
  if (req.path.starts_with("/storage/v1/object/")) {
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

bool LocalBackend::Impl::refuse_early(const httplib::Request& req, httplib::Response& res) {
  const bool service = req.path.starts_with("/auth/v1/") || req.path.starts_with("/storage/v1/") ||
                       req.path.starts_with("/rest/v1/");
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
  // The recovery link's pages are opened by a browser, which sends no project key.
  if (!service || ruta_sin_clave(req.path)) return false;
  httplib::Response key_res;
  if (!check_key(req, key_res, opt.project_key, opt.service_key)) {
    return refuse([&] { res = std::move(key_res); });
  }
  if (!body_coming) return false;
  // A bad token is refused before its body is read, in the words of the service it names.
  const Caller caller = identify(req);
  if (caller.kind == Caller::Kind::invalid) {
    httplib::Response token_res;
    const bool refused = req.path.starts_with("/storage/v1/")
                             ? refuse_storage_token(caller, token_res)
                         : req.path.starts_with("/rest/v1/") ? refuse_rest_token(caller, token_res)
                                                             : false;
    if (refused) return refuse([&] { res = std::move(token_res); });
  }
  return false;
}

httplib::Server::Handler LocalBackend::Impl::api(Handler h) {
  return [this, h = std::move(h)](const httplib::Request& req, httplib::Response& res) {
    int delay = 0;
    {
      const Cerrado cerrado(mu);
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
      const Cerrado cerrado(mu);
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

}  // namespace velquin::backend
