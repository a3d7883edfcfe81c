#pragma once

// A small RAII layer over libcurl's easy interface: one reusable connection per client,
// request and response as plain values, transport failures returned as values (never thrown).
// TLS peers are always verified; there is no switch to turn that off.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velquin {

// Called during a body upload with the bytes sent so far and the total body size.
using ProgresoHttp = std::function<void(std::uint64_t enviados, std::uint64_t total)>;

// A body read from an open file descriptor: `longitud` bytes from `inicio`, read with pread in
// small pieces (the descriptor's own offset is never moved, so one descriptor serves many
// requests). The caller keeps the descriptor open for the request.
struct TramoArchivo {
  int fd = -1;
  std::uint64_t inicio = 0;
  std::uint64_t longitud = 0;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as "name: value". An empty value sends "name:" so that libcurl drops a header it
  // would otherwise add on its own (e.g. "Expect").
  std::vector<std::pair<std::string, std::string>> headers;
  // A small body held in memory (JSON). Ignored when `body_file` is set.
  std::string body;
  // A body streamed from this file in small pieces; the file is never read whole.
  std::optional<std::string> body_file;
  // A body streamed from part of an open file. Ignored when `body_file` is set.
  std::optional<TramoArchivo> body_range;
  // Overall limit for the whole exchange; nothing means no overall limit (large uploads are
  // guarded by the client's stall limit instead).
  std::optional<std::chrono::milliseconds> timeout;
  ProgresoHttp progreso;
  // Polled during the exchange (several times a second); returning true aborts it with
  // CURLE_ABORTED_BY_CALLBACK.
  std::function<bool()> abortar;
};

// A transport failure: the request did not produce an HTTP reply.
struct HttpError {
  int code = 0;         // CURLcode, or -1 for a local failure (file unreadable, ...)
  std::string message;  // libcurl's detailed text, or our own for local failures
  [[nodiscard]] explicit operator bool() const noexcept { return code != 0; }
};

struct HttpResponse {
  long status = 0;  // 0 when no reply came (see `error`)
  std::string body;
  HttpError error;
  bool body_truncated = false;  // the reply was longer than the client keeps
  // The final reply's header lines, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;

  [[nodiscard]] bool transport_ok() const noexcept { return !error; }
  // The first header of that name (any case), or nothing.
  [[nodiscard]] std::optional<std::string> header(const std::string& name) const;
};

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  // Abort when fewer than `low_speed_bytes` per second move for `low_speed_time`.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{30};
  // An additional CA bundle (PEM) to trust, besides the system's; empty means none.
  std::string ca_file;
  // Reply bodies are cut at this size: the service's replies are small JSON documents.
  std::size_t max_response_bytes = 4u << 20;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Performs one request on the client's handle (connections are kept between calls).
  // Never throws for network or HTTP failures; see HttpResponse::error.
  [[nodiscard]] HttpResponse perform(const HttpRequest& request);

  [[nodiscard]] const HttpClientOptions& options() const noexcept { return options_; }

 private:
  struct Impl;
  HttpClientOptions options_;
  std::unique_ptr<Impl> impl_;
};

// The parts of an absolute http(s) address that the client cares about.
struct UrlInfo {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // without IPv6 brackets
  bool loopback = false;
  std::string base;  // scheme://authority[/path], without a trailing slash
};

// Parses an absolute http(s) address without user info, query or fragment.
// Returns nothing for anything else.
[[nodiscard]] std::optional<UrlInfo> analizar_url(const std::string& url);

}  // namespace velquin
