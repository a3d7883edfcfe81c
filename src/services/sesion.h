#pragma once

#include <cstdint>
#include <string>

namespace velquin {

// A signed-in user's session, held in memory only: never printed, logged or written to disk.
// A plain value; its fields are named as the authentication service names them.
struct Sesion {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;  // Unix seconds
  std::string email;
};

}  // namespace velquin
