#include "body_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace velquin::backend {
namespace {

constexpr int kPollSliceMs = 200;

bool stop_requested(const BodyReadLimits& limits) {
  return limits.stopping && limits.stopping->load(std::memory_order_relaxed);
}

std::optional<std::size_t> declared_length(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  std::string te = req.get_header_value("Transfer-Encoding");
  for (char& c : te) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (te.find("chunked") != std::string::npos) return std::nullopt;
  const std::string text = req.get_header_value("Content-Length");
  std::size_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc{} || r.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return v;
}

// Gathers bytes into pieces of `limits.piece` for the sink.
class Pieces {
 public:
  Pieces(const std::function<bool(const char*, std::size_t)>& sink, std::size_t size)
      : sink_(sink), buf_(size) {}

  char* space() { return buf_.data() + filled_; }
  [[nodiscard]] std::size_t room() const { return buf_.size() - filled_; }
  // Counts `n` bytes written into space(); hands a full piece over. False when refused.
  bool added(std::size_t n) {
    filled_ += n;
    return filled_ < buf_.size() || flush();
  }
  bool add(const char* data, std::size_t len) {
    while (len > 0) {
      const std::size_t n = std::min(len, room());
      std::memcpy(space(), data, n);
      data += n;
      len -= n;
      if (!added(n)) return false;
    }
    return true;
  }
  bool flush() {
    if (filled_ == 0) return true;
    const bool ok = sink_(buf_.data(), filled_);
    filled_ = 0;
    return ok;
  }

 private:
  const std::function<bool(const char*, std::size_t)>& sink_;
  std::vector<char> buf_;
  std::size_t filled_ = 0;
};

BodyEnd through_library(const httplib::ContentReader& reader, Pieces& pieces,
                        const BodyReadLimits& limits) {
  bool refused = false, stopped = false;
  const bool ok = reader([&](const char* data, std::size_t len) {
    if (stop_requested(limits)) {
      stopped = true;
      return false;
    }
    if (!pieces.add(data, len)) {
      refused = true;
      return false;
    }
    return true;
  });
  if (refused) return BodyEnd::refused;
  if (stopped || !ok) return BodyEnd::broken;
  return pieces.flush() ? BodyEnd::complete : BodyEnd::refused;
}

}  // namespace

BodyEnd receive_body(const httplib::Request& req, const httplib::ContentReader& reader, int fd,
                     const std::function<bool(const char*, std::size_t)>& sink,
                     const BodyReadLimits& limits) {
  Pieces pieces(sink, limits.piece);
  const auto length = declared_length(req);
  if (fd < 0 || !length) return through_library(reader, pieces, limits);
  if (*length == 0) return BodyEnd::complete;

  // What the library already holds after the headers comes first; its reader is left as soon
  // as that first piece is in.
  std::size_t received = 0;
  bool refused = false;
  reader([&](const char* data, std::size_t len) {
    received += len;
    refused = !pieces.add(data, len);
    return false;
  });
  if (refused) return BodyEnd::refused;
  if (received == 0) return BodyEnd::broken;

  auto last_byte = std::chrono::steady_clock::now();
  while (received < *length) {
    if (stop_requested(limits)) return BodyEnd::broken;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kPollSliceMs);
    if (ready < 0 && errno != EINTR) return BodyEnd::broken;
    if (ready <= 0) {
      if (std::chrono::steady_clock::now() - last_byte > limits.stall) return BodyEnd::broken;
      continue;
    }
    const std::size_t want = std::min(pieces.room(), *length - received);
    const ssize_t n = ::recv(fd, pieces.space(), want, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return BodyEnd::broken;
    last_byte = std::chrono::steady_clock::now();
    received += static_cast<std::size_t>(n);
    if (!pieces.added(static_cast<std::size_t>(n))) return BodyEnd::refused;
  }
  return pieces.flush() ? BodyEnd::complete : BodyEnd::refused;
}

std::optional<BodyEnd> splice_body(const httplib::Request& req,
                                   const httplib::ContentReader& reader, int fd, int out_fd,
                                   std::int64_t offset, std::int64_t& written,
                                   const BodyReadLimits& limits) {
  written = 0;
  const auto length = declared_length(req);
  if (fd < 0 || out_fd < 0 || !length) return std::nullopt;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  const int piece = static_cast<int>(limits.piece);
  ::fcntl(pipe_fds[1], F_SETPIPE_SZ, piece);  // best effort; the default 64 KiB also works
  struct Closer {
    int* fds;
    ~Closer() {
      ::close(fds[0]);
      ::close(fds[1]);
    }
  } closer{pipe_fds};

  loff_t at = offset;
  auto store = [&](const char* data, std::size_t len) {
    while (len > 0) {
      const ssize_t n = ::pwrite(out_fd, data, len, at);
      if (n <= 0) return false;
      at += n;
      written += n;
      data += n;
      len -= static_cast<std::size_t>(n);
    }
    return true;
  };
  std::size_t received = 0;
  bool stored = true;
  if (*length > 0) {
    reader([&](const char* data, std::size_t len) {
      received += len;
      stored = store(data, len);
      return false;
    });
    if (!stored) return BodyEnd::refused;
    if (received == 0) return BodyEnd::broken;
  }

  auto last_byte = std::chrono::steady_clock::now();
  while (received < *length) {
    if (stop_requested(limits)) return BodyEnd::broken;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kPollSliceMs);
    if (ready < 0 && errno != EINTR) return BodyEnd::broken;
    if (ready <= 0) {
      if (std::chrono::steady_clock::now() - last_byte > limits.stall) return BodyEnd::broken;
      continue;
    }
    const std::size_t want = std::min<std::size_t>(limits.piece, *length - received);
    const ssize_t n =
        ::splice(fd, nullptr, pipe_fds[1], nullptr, want, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return BodyEnd::broken;
    last_byte = std::chrono::steady_clock::now();
    received += static_cast<std::size_t>(n);
    for (ssize_t moved = 0; moved < n;) {
      const ssize_t m = ::splice(pipe_fds[0], nullptr, out_fd, &at,
                                 static_cast<std::size_t>(n - moved), SPLICE_F_MOVE);
      if (m <= 0) return BodyEnd::refused;
      moved += m;
      written += m;
    }
  }
  return BodyEnd::complete;
}

}  // namespace velquin::backend
