/*
 * Feeds an upload's request body to a sink in fixed-size pieces. receive_body builds one Pieces
 * buffer of limits.piece bytes. When the current request has a transport object and a usable
 * Content-Length, it reads straight into that buffer with leer_cuerpo; otherwise through_library
 * copies the library reader's chunks into it. Pieces hands the sink the buffer each time it fills,
 * and the remainder only on flush, so flush must follow the last read. The stopping flag is polled
 * before each read.
 */
#include "body_reader.h"

#include "transporte_peticion.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace velquin::backend {
namespace {

bool stop_requested(const BodyReadLimits& limits) {
  return limits.stopping && limits.stopping->load(std::memory_order_relaxed);
}

// Returns nothing when the header is absent, when Transfer-Encoding contains "chunked" in any
// letter case, or when the value is empty, holds anything but digits (such as "12 ") or is too
// large for size_t; all of these bodies go through the library's reader.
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
    // A full buffer is flushed at once, while a partial one waits. Callers must write at most
    // room() bytes so that filled_ never passes the buffer size.
    return filled_ < buf_.size() || flush();
  }
  bool add(const char* data, std::size_t len) {
    while (len > 0) {
      // Example: with a 1 MiB piece, 1000 bytes of room and a 4096-byte chunk, this copies 1000
      // bytes, flushes, then copies the other 3096 into the emptied buffer.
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
    // The buffer is reset even when the sink refused, so it is reused either way.
    filled_ = 0;
    return ok;
  }

 private:
  // Only a reference is held, so the sink passed in must outlive this object; receive_body's
  // parameter does.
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
  // Refusal is checked first, because a refused piece also makes the reader return false and must
  // not be reported as broken.
  if (refused) return BodyEnd::refused;
  if (stopped || !ok) return BodyEnd::broken;
  // Trailing bytes that do not fill a piece reach the sink only here.
  return pieces.flush() ? BodyEnd::complete : BodyEnd::refused;
}

}  // namespace

BodyEnd receive_body(const httplib::Request& req, const httplib::ContentReader& reader, int,
                     const std::function<bool(const char*, std::size_t)>& sink,
                     const BodyReadLimits& limits) {
  Pieces pieces(sink, limits.piece);
  const auto length = declared_length(req);
  Peticion* p = peticion_actual();
  // A body of known length is taken from the transport in large reads; the library's reader
  // would hand it over 4 KiB at a time. Nothing of it has been read before: the library reads
  // the head only.
  if (!p || !length) return through_library(reader, pieces, limits);
  std::size_t received = 0;
  while (received < *length) {
    if (stop_requested(limits)) return BodyEnd::broken;
    // Never asks for more than the buffer's free room or the bytes still declared, so each read
    // lands in place and no read goes past the body.
    const std::size_t want = std::min(pieces.room(), *length - received);
    const ssize_t n = leer_cuerpo(*p, pieces.space(), want);
    // Zero or a negative count means the transport ended or failed before the declared length
    // arrived.
    if (n <= 0) return BodyEnd::broken;
    received += static_cast<std::size_t>(n);
    if (!pieces.added(static_cast<std::size_t>(n))) return BodyEnd::refused;
  }
  return pieces.flush() ? BodyEnd::complete : BodyEnd::refused;
}

std::optional<BodyEnd> splice_body(const httplib::Request&, const httplib::ContentReader&, int, int,
                                   std::int64_t, std::int64_t& written, const BodyReadLimits&) {
  // written is set to zero before answering nothing.
  written = 0;
  return std::nullopt;
}

}  // namespace velquin::backend
