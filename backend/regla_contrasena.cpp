/*
 * Checks a password's byte length and returns the first failure, testing in the order empty, too
 * long, too short.
 */
#include "regla_contrasena.h"

namespace velquin::backend {

FalloContrasena fallo_contrasena(std::string_view contrasena) {
  if (contrasena.empty()) return FalloContrasena::vacia;
  if (contrasena.size() > kMaxContrasena) return FalloContrasena::larga;
  if (contrasena.size() < kMinContrasena) return FalloContrasena::corta;
  return FalloContrasena::ninguno;
}

}  // namespace velquin::backend
