#pragma once

// The session a bench driver works with arrives on its standard input (access token, refresh
// token, expiry as Unix seconds, one per line), so that it never appears in an argument list
// or a file.

#include <cstdlib>
#include <iostream>
#include <string>

#include "services/sesion.h"

namespace velquin::bench {

inline Sesion leer_sesion() {
  Sesion sesion;
  std::getline(std::cin, sesion.access_token);
  std::getline(std::cin, sesion.refresh_token);
  std::string expira;
  std::getline(std::cin, expira);
  sesion.expires_at = std::strtoll(expira.c_str(), nullptr, 10);
  return sesion;
}

}  // namespace velquin::bench
