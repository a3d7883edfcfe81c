#include "services/http_client.h"

#include "base/descriptores.h"
#include "base/loopback.h"
#include "base/texto.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace velquin {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct CurlFreeDeleter {
  void operator()(char* text) const noexcept { curl_free(text); }
};

using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;
using CurlText = std::unique_ptr<char, CurlFreeDeleter>;

// libcurl's global set-up is not thread-safe; do it once for the whole process.
void init_curl_once() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    throw std::runtime_error(std::string("No se pudo iniciar libcurl: ") +
                             curl_easy_strerror(result));
  }
}

// Each piece curl asks for is read straight from the file into curl's own buffer.
constexpr long kUploadBufferBytes = 512 * 1024;

struct WriteState {
  std::string* body;
  std::size_t limit;
  bool truncated = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<WriteState*>(user);
  const std::size_t n = size * count;
  const std::size_t room = state->limit - std::min(state->limit, state->body->size());
  if (n > room) state->truncated = true;
  state->body->append(data, std::min(n, room));
  return n;
}

// The body comes either from a FILE (a whole file by path) or from a range of a descriptor.
struct ReadState {
  std::FILE* file = nullptr;
  int fd = -1;
  std::uint64_t next = 0;  // range: the next offset to read
  std::uint64_t left = 0;  // range: bytes still to send
  int read_errno = 0;
};

std::size_t read_body(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<ReadState*>(user);
  if (state->file == nullptr) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(size * count, state->left));
    if (want == 0) return 0;
    ssize_t n = -1;
    do {
      n = ::pread(state->fd, buffer, want, static_cast<off_t>(state->next));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      // A file that shrank under us is as bad as a read error: the length was promised.
      state->read_errno = n < 0 ? errno : EIO;
      return CURL_READFUNC_ABORT;
    }
    state->next += static_cast<std::uint64_t>(n);
    state->left -= static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }
  const std::size_t n = std::fread(buffer, 1, size * count, state->file);
  if (n == 0 && std::ferror(state->file)) {
    state->read_errno = errno ? errno : EIO;
    return CURL_READFUNC_ABORT;
  }
  return n;
}

struct ProgressState {
  const ProgresoHttp* callback;
  const std::function<bool()>* abort;
  curl_off_t last_sent = -1;
};

int report_progress(void* user, curl_off_t, curl_off_t, curl_off_t up_total, curl_off_t up_now) {
  auto* state = static_cast<ProgressState*>(user);
  try {
    if (*state->abort && (*state->abort)()) return 1;
    if (!*state->callback || up_now == state->last_sent) return 0;
    state->last_sent = up_now;
    (*state->callback)(static_cast<std::uint64_t>(up_now), static_cast<std::uint64_t>(up_total));
  } catch (...) {
    return 1;  // an exception must not cross libcurl; abort the transfer instead
  }
  return 0;
}

// Keeps the header lines of the last reply (an interim "100 Continue" starts a new list).
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  const std::size_t n = size * count;
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();
  } else if (const auto colon = line.find(':'); colon != std::string::npos && colon > 0) {
    std::string value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? std::string{} : value.substr(first);
    headers->emplace_back(line.substr(0, colon), std::move(value));
  }
  return n;
}

bool has_header(const HttpRequest& request, const std::string& name) {
  const std::string wanted = minusculas(name);
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const auto& h) { return minusculas(h.first) == wanted; });
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  CurlText text(raw);
  return std::string(text.get());
}

}  // namespace

std::optional<std::string> HttpResponse::header(const std::string& name) const {
  const std::string wanted = minusculas(name);
  for (const auto& [n, v] : headers) {
    if (minusculas(n) == wanted) return v;
  }
  return std::nullopt;
}

struct HttpClient::Impl {
  CurlPtr handle;
  char error_buffer[CURL_ERROR_SIZE] = {};
};

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  init_curl_once();
  impl_ = std::make_unique<Impl>();
  impl_->handle.reset(curl_easy_init());
  if (!impl_->handle) throw std::runtime_error("No se pudo crear el cliente HTTP.");
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

HttpResponse HttpClient::perform(const HttpRequest& request) {
  HttpResponse response;
  CURL* h = impl_->handle.get();
  // Reset drops every option of the previous request but keeps its open connections.
  curl_easy_reset(h);
  impl_->error_buffer[0] = '\0';

  // The body file is opened before anything goes on the wire: an unreadable file sends nothing.
  ArchivoUnico file;
  curl_off_t file_size = 0;
  if (request.body_file) {
    file.reset(std::fopen(request.body_file->c_str(), "rb"));
    struct stat info {};
    std::string problem;
    if (!file) {
      problem = std::strerror(errno);
    } else if (fstat(fileno(file.get()), &info) != 0) {
      problem = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
      problem = "no es un archivo regular";
    }
    if (!problem.empty()) {
      response.error = {-1, "No se pudo abrir el archivo a enviar: " + problem};
      return response;
    }
    file_size = static_cast<curl_off_t>(info.st_size);
  }
  const bool range = !file && request.body_range.has_value();
  if (range) file_size = static_cast<curl_off_t>(request.body_range->longitud);

  SlistPtr headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) throw std::bad_alloc();
    (void)headers.release();
    headers.reset(next);
  };
  for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
  // No "Expect: 100-continue" round trip before a body: the server answers at once anyway.
  if (!has_header(request, "Expect")) add_header("Expect:");

  WriteState write_state{&response.body, options_.max_response_bytes};
  ReadState read_state;
  read_state.file = file.get();
  if (range) {
    read_state.fd = request.body_range->fd;
    read_state.next = request.body_range->inicio;
    read_state.left = request.body_range->longitud;
  }
  ProgressState progress_state{&request.progreso, &request.abortar};

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, impl_->error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options_.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.low_speed_time.count()));
  if (request.timeout) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  }
  // Certificates and host names are always checked.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());

  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &write_state);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, read_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);

  const std::string method = request.method.empty() ? "GET" : request.method;
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (file || range) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, read_body);
    curl_easy_setopt(h, CURLOPT_READDATA, &read_state);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, file_size);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
  } else if (method != "GET" && method != "DELETE") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  if (method != "GET" && method != "POST" && method != "HEAD") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (request.progreso || request.abortar) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, report_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress_state);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = curl_easy_perform(h);
  // The handle must not keep pointers into this call's locals.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

  response.body_truncated = write_state.truncated;
  if (rc != CURLE_OK) {
    std::string text =
        impl_->error_buffer[0] != '\0' ? impl_->error_buffer : curl_easy_strerror(rc);
    if (read_state.read_errno != 0) {
      text = "No se pudo leer el archivo a enviar: " +
             std::string(std::strerror(read_state.read_errno));
    }
    response.error = {static_cast<int>(rc), std::move(text)};
    return response;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::optional<UrlInfo> analizar_url(const std::string& url) {
  init_curl_once();
  UrlPtr parsed(curl_url());
  if (!parsed) return std::nullopt;
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;

  UrlInfo info;
  auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  auto host = url_part(parsed.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  info.scheme = minusculas(*scheme);
  if (info.scheme != "http" && info.scheme != "https") return std::nullopt;
  if (url_part(parsed.get(), CURLUPART_USER) || url_part(parsed.get(), CURLUPART_PASSWORD) ||
      url_part(parsed.get(), CURLUPART_QUERY) || url_part(parsed.get(), CURLUPART_FRAGMENT)) {
    return std::nullopt;
  }

  const std::string host_text = minusculas(*host);  // host names are case-insensitive
  std::string bare = host_text;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
  }
  info.host = bare;
  info.loopback = es_loopback(bare);

  info.base = info.scheme + "://" + host_text;
  if (auto port = url_part(parsed.get(), CURLUPART_PORT)) info.base += ":" + *port;
  std::string path = url_part(parsed.get(), CURLUPART_PATH).value_or("");
  while (!path.empty() && path.back() == '/') path.pop_back();
  info.base += path;
  return info;
}

}  // namespace velquin
