/*
 * Wraps OpenSSL's RAND_bytes in a filler that throws on failure. It builds random byte vectors,
 * version-4 UUID text and 16-character alphanumeric keys from that one source.
 */
#include "base/secure_random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string_view>

namespace velquin {
namespace {

void fill_random(unsigned char* out, std::size_t n) {
  while (n > 0) {
    // RAND_bytes takes an int count, so requests above INT_MAX are filled in chunks of at most
    // INT_MAX bytes.
    const int chunk = static_cast<int>(std::min<std::size_t>(n, INT_MAX));
    if (RAND_bytes(out, chunk) != 1) {
      throw std::runtime_error("el generador aleatorio seguro no está disponible");
    }
    out += chunk;
    n -= static_cast<std::size_t>(chunk);
  }
}

}  // namespace

std::vector<unsigned char> bytes_aleatorios(std::size_t n) {
  std::vector<unsigned char> out(n);
  if (n > 0) fill_random(out.data(), n);
  return out;
}

std::string nuevo_uuid_v4() {
  unsigned char b[16];
  fill_random(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < sizeof b; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 split the 32 hex digits into 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

std::string nueva_llave_acceso() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static_assert(kAlphabet.size() == 62);
  // 248 = 4 * 62: bytes at or above it are dropped so every character is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
  constexpr std::size_t kLength = 16;

  std::string key;
  key.reserve(kLength);
  unsigned char pool[32];
  while (key.size() < kLength) {
    fill_random(pool, sizeof pool);
    for (unsigned char byte : pool) {
      // A rejected byte just costs a draw. When one 32-byte pool yields fewer than 16 characters,
      // the outer loop draws a fresh pool.
      if (byte >= kLimit) continue;
      key.push_back(kAlphabet[byte % kAlphabet.size()]);
      if (key.size() == kLength) break;
    }
  }
  // The pool holds the bytes the key was drawn from; they are wiped before returning.
  OPENSSL_cleanse(pool, sizeof pool);
  return key;
}

}  // namespace velquin
