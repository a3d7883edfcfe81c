#pragma once

// When a session's access token runs out, read from the server's sign-in or refresh reply and
// kept within sane bounds whatever number the server puts there.

#include <nlohmann/json.hpp>

#include <cstdint>

namespace velquin {

// A token's life as the client counts it: at least 10 s, at most a year.
inline constexpr std::int64_t kVidaTokenMinima = 10;
inline constexpr std::int64_t kVidaTokenMaxima = 365LL * 24 * 60 * 60;

// The Unix time (seconds) at which the reply's access token expires: from "expires_at" when it
// is a number, else from "expires_in" when that is one; 0 (unknown) when neither is. Whatever
// the numbers, the result lies between `ahora` + kVidaTokenMinima and `ahora` +
// kVidaTokenMaxima. `ahora` is the current Unix time.
[[nodiscard]] std::int64_t caducidad_token(const nlohmann::json& respuesta, std::int64_t ahora);

}  // namespace velquin
