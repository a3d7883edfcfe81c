#pragma once

// Nesting limit of the JSON values clients send. Turning a value back into text (and some of
// what is done with it) recurses once per level, so a value nested a hundred thousand deep,
// a few hundred kilobytes of brackets, would overflow the stack; such texts are refused before
// they are parsed.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace velquin::backend {

// Deepest nesting of arrays and objects accepted in a client's JSON (a top-level object is 1).
inline constexpr std::size_t kMaxJsonDepth = 64;

// Whether no array or object in the text nests deeper than `max_depth`. One pass over the
// bytes, brackets inside strings skipped; it does not check that the text is JSON.
[[nodiscard]] bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The parsed value, or a discarded one when the text is not JSON or nests too deep.
[[nodiscard]] nlohmann::json parse_client_json(std::string_view text);

}  // namespace velquin::backend
