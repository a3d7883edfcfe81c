#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velquin {

// Standard Base64 (RFC 4648, with padding, no line breaks).
[[nodiscard]] std::string base64_encode(const void* data, std::size_t size);
[[nodiscard]] std::string base64_encode(std::string_view bytes);
// Nothing when the text is not valid standard Base64.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

// URL-safe alphabet without padding (JWT segments, opaque upload ids).
[[nodiscard]] std::string base64url_encode(std::string_view bytes);
[[nodiscard]] std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace velquin
