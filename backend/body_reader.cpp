#include "body_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace velquin::backend {
namespace {

bool stop_requested(const BodyReadLimits& limits) {
  return limits.stopping && limits.stopping->load(std::memory_order_relaxed);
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

BodyEnd receive_body(const httplib::Request&, const httplib::ContentReader& reader, int,
                     const std::function<bool(const char*, std::size_t)>& sink,
                     const BodyReadLimits& limits) {
  // The transport hands the body over through the library's reader; there is no socket to read
  // from here.
  Pieces pieces(sink, limits.piece);
  return through_library(reader, pieces, limits);
}

std::optional<BodyEnd> splice_body(const httplib::Request&, const httplib::ContentReader&, int, int,
                                   std::int64_t, std::int64_t& written, const BodyReadLimits&) {
  written = 0;
  return std::nullopt;
}

}  // namespace velquin::backend
