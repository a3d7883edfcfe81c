#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velquin {

// Bytes from OpenSSL's secure random source; throws std::runtime_error if it fails.
[[nodiscard]] std::vector<unsigned char> bytes_aleatorios(std::size_t n);

// Random version-4 UUID, canonical lower-case 8-4-4-4-12 text.
[[nodiscard]] std::string nuevo_uuid_v4();

// 16 characters drawn independently and uniformly from A-Z, a-z, 0-9.
[[nodiscard]] std::string nueva_llave_acceso();

}  // namespace velquin
