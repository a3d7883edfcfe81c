#pragma once

// Reads an upload's request body in large pieces, with a stall guard and a stop switch.
//
// The HTTP library hands a body over in 4 KiB reads, each after a poll. For a plain-HTTP body
// of known length this takes the first piece from the library (whatever it has buffered after
// the headers) and then reads the rest straight from the connection's socket into a 1 MiB
// buffer. Over TLS, or for a chunked body, the library's reader is used and its pieces are
// gathered into the same buffer. Either way the sink sees pieces of 1 MiB (the last may be
// shorter) and memory stays at that one buffer.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace velquin::backend {

enum class BodyEnd {
  complete,  // every byte reached the sink
  refused,   // the sink returned false
  broken,    // the peer went away, stalled past the guard, or the server is stopping
};

struct BodyReadLimits {
  std::size_t piece = 1024 * 1024;              // bytes handed to the sink at a time
  std::chrono::milliseconds stall{30 * 1000};   // longest wait for the next byte
  const std::atomic<bool>* stopping = nullptr;  // checked between reads
};

// `fd` is the connection's socket, or -1 when it must not be read directly (TLS).
[[nodiscard]] BodyEnd receive_body(const httplib::Request& req,
                                   const httplib::ContentReader& reader, int fd,
                                   const std::function<bool(const char*, std::size_t)>& sink,
                                   const BodyReadLimits& limits = {});

// Moves a plain-HTTP body of known length from the socket `fd` into the file `out_fd` from
// `offset` on without passing it through this process (splice through a pipe): one copy of
// each byte instead of two. Counts the bytes stored in `written`; `refused` here means the file
// took no more. Falls back to nothing: the caller uses receive_body() when this returns
// std::nullopt (no socket, unknown length, or no pipe).
[[nodiscard]] std::optional<BodyEnd> splice_body(const httplib::Request& req,
                                                 const httplib::ContentReader& reader, int fd,
                                                 int out_fd, std::int64_t offset,
                                                 std::int64_t& written,
                                                 const BodyReadLimits& limits = {});

}  // namespace velquin::backend
