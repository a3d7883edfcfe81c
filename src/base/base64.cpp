/*
 * Encodes and decodes standard and URL-safe Base64 with OpenSSL's EVP block routines. Decoding
 * checks length and alphabet first, then lets EVP_DecodeBlock convert and trims the zero bytes it
 * produces for padding. The URL-safe pair maps its alphabet to the standard one, adds or drops the
 * padding, and reuses the standard functions.
 */
#include "base/base64.h"

#include <openssl/evp.h>

#include <vector>

namespace velquin {

std::string base64_encode(const void* data, std::size_t size) {
  // Each 3 input bytes become 4 characters, rounded up: 5 bytes take 4 * (7 / 3) = 8 characters,
  // the last one '='.
  std::string out(4 * ((size + 2) / 3), '\0');
  if (size == 0) return out;
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      static_cast<const unsigned char*>(data), static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(bytes.data(), bytes.size());
}

namespace {

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Only the alphabet, with at most two '=' and only at the very end. EVP_DecodeBlock alone
// would accept surrounding white space and padding in the middle.
bool is_valid_base64(std::string_view text) {
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  for (std::size_t i = 0; i + pad < text.size(); ++i) {
    if (!is_base64_char(text[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string{};
  if (!is_valid_base64(text)) return std::nullopt;
  // 3 bytes per 4-character group is the most the text can hold; padding in the last group makes
  // the real length smaller.
  std::string out(text.size() / 4 * 3, '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  std::size_t len = static_cast<std::size_t>(written);
  // EVP_DecodeBlock counts padding as zero bytes; drop them.
  if (text.back() == '=') --len;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  std::string s = base64_encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return s;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
    else if (c == '+' || c == '/' || c == '=')
      return std::nullopt;
  }
  // A valid unpadded text never leaves a remainder of 1: it ends with 2 or 3 characters of a
  // group. A 6-character text gets two '=' and is decoded as 8.
  if (s.size() % 4 == 1) return std::nullopt;
  while (s.size() % 4 != 0) s.push_back('=');
  return base64_decode(s);
}

}  // namespace velquin
