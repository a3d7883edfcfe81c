#pragma once

// Reads an upload's request body in large pieces, with a stop switch.
//
// A body of known length is read from the transport (transporte_peticion.h) in large reads; a
// chunked one through the library's reader, in small pieces. Either way they are gathered into
// one 1 MiB buffer, so the sink sees pieces of 1 MiB (the last may be
// shorter) and memory stays at that one buffer. A body that comes too slowly is ended by the
// transport (transporte_mhd.h), which makes the reader fail.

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
  std::chrono::milliseconds stall{30 * 1000};   // unused: the transport bounds body rates
  const std::atomic<bool>* stopping = nullptr;  // checked between reads
};

// `fd` is not read (bodies come through the transport); kept for the callers.
[[nodiscard]] BodyEnd receive_body(const httplib::Request& req,
                                   const httplib::ContentReader& reader, int fd,
                                   const std::function<bool(const char*, std::size_t)>& sink,
                                   const BodyReadLimits& limits = {});

// Would move a body straight from a socket into the file `out_fd`; with the transport owning
// every socket there is none to read, so this always answers std::nullopt and the caller uses
// receive_body().
[[nodiscard]] std::optional<BodyEnd> splice_body(const httplib::Request& req,
                                                 const httplib::ContentReader& reader, int fd,
                                                 int out_fd, std::int64_t offset,
                                                 std::int64_t& written,
                                                 const BodyReadLimits& limits = {});

}  // namespace velquin::backend
