#pragma once

// Password hashing, token signing and digests for the local backend (OpenSSL).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velquin::backend {

// "pbkdf2-sha256$<iterations>$<salt b64>$<hash b64>" with a fresh 16-byte salt.
[[nodiscard]] std::string hash_password(std::string_view password, int iterations);
[[nodiscard]] bool verify_password(std::string_view password, std::string_view stored);

// SHA-256 as lower-case hex (refresh tokens are kept only as their digest).
[[nodiscard]] std::string sha256_hex(std::string_view data);

// HS256 compact JWS of the claims.
[[nodiscard]] std::string sign_jwt(const nlohmann::json& claims, std::string_view secret);

struct JwtCheck {
  std::optional<nlohmann::json> claims;  // set when the token is good
  std::string error;                     // why not, in the words the service uses
  bool expired = false;
  bool malformed = false;  // not three dot-separated Base64url parts of JSON
};
// Checks form, algorithm, signature, the expiry (required), a not-before time and the audience
// (now = Unix seconds).
[[nodiscard]] JwtCheck verify_jwt(std::string_view token, std::string_view secret, std::int64_t now,
                                  std::string_view audience = "authenticated");

}  // namespace velquin::backend
