#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace velquin {

using Instante = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// ISO 8601 in UTC with a six-digit fraction and "+00:00": 2025-03-01T10:15:30.123456+00:00.
// A fraction of exactly zero is left out with its dot: 2025-03-01T10:15:30+00:00.
[[nodiscard]] std::string hora_iso_utc(Instante t);

// The history's form, "%Y-%m-%d %H:%M" in UTC: 2025-03-01 10:15.
[[nodiscard]] std::string fecha_historial(Instante t);

// ISO 8601 in UTC with always six fraction digits and "Z": 2025-03-01T10:15:30.000000Z (the
// local backend's record times).
[[nodiscard]] std::string hora_iso_utc_z(Instante t);

// The HTTP date form (RFC 9110 IMF-fixdate), in English whatever the locale:
// Sun, 06 Nov 1994 08:49:37 GMT.
[[nodiscard]] std::string fecha_http(std::int64_t segundos_unix);

// The current time in UTC, at microsecond precision.
[[nodiscard]] Instante ahora_utc();

// The current time as whole seconds since the Unix epoch.
[[nodiscard]] std::int64_t ahora_unix();

}  // namespace velquin
