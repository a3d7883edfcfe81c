#pragma once

// The database's reading of a timestamp with time zone, without regular expressions: input a
// client controls is parsed by hand, in one pass, with its length bounded first.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velquin::backend {

// Longest text read as a timestamp; longer input is refused before it is looked at (the
// database refuses date/time fields longer than this too).
inline constexpr std::size_t kMaxTimestampText = 128;

// ISO 8601 / PostgreSQL input form (`2025-03-01`, `2025-03-01 10:15`, `2025-03-01T10:15:30.5Z`,
// offsets `+01`, `+0100`, `+01:00`) to the form PostgREST prints, in UTC:
// 2025-03-01T10:15:30.123456+00:00, the fraction without trailing zeros (left out if 0) and
// rounded to microseconds. Nothing when the text is not a valid timestamp, names year 0, or
// falls in UTC outside the years 1-9999 (every result reads back through this function).
[[nodiscard]] std::optional<std::string> normalize_timestamp(std::string_view text);

}  // namespace velquin::backend
