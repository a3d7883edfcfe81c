/*
 * Password hashing and checking, SHA-256 digests and HS256 JSON Web Tokens, all built on OpenSSL
 * primitives. A stored password is one string that carries its iteration count, salt and hash, so
 * verify_password needs only the text that hash_password produced. sign_jwt and verify_jwt share
 * hmac_sha256 over the "header.payload" text. Comparisons of derived bytes go through equal_bytes.
 * verify_jwt gives one reason per failure, checking form, algorithm, signature, expiry, not-before
 * and audience in that order.
 */
#include "backend_crypto.h"

#include "base/base64.h"
#include "base/secure_random.h"
#include "json_depth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <array>
#include <charconv>
#include <stdexcept>
#include <vector>

namespace velquin::backend {
namespace {

// Length of every derived password hash: 32 bytes, one SHA-256 output.
constexpr std::size_t kHashBytes = 32;

// PBKDF2-HMAC-SHA256 of the password under the salt. It throws when OpenSSL reports failure
// instead of returning the zero-filled buffer.
std::string pbkdf2(std::string_view password, std::string_view salt, int iterations) {
  std::string out(kHashBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(out.size()),
                        reinterpret_cast<unsigned char*>(out.data())) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
  return out;
}

// Returns the raw MAC bytes. len comes back as 32 for SHA-256, out of a buffer sized for the
// largest digest OpenSSL supports.
std::string hmac_sha256(std::string_view data, std::string_view key) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(),
           &len) == nullptr) {
    throw std::runtime_error("HMAC failed");
  }
  return std::string(reinterpret_cast<const char*>(mac.data()), len);
}

// CRYPTO_memcmp takes the same time wherever the bytes differ. Only a length mismatch returns
// early.
bool equal_bytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// Each call draws a new salt, so hashing one password twice gives two different strings, and both
// verify.
std::string hash_password(std::string_view password, int iterations) {
  const std::vector<unsigned char> salt_bytes = bytes_aleatorios(16);
  const std::string salt(salt_bytes.begin(), salt_bytes.end());
  return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + base64_encode(salt) + "$" +
         base64_encode(pbkdf2(password, salt, iterations));
}

// After the prefix, splits "<iterations>$<salt>$<hash>" at the first two '$': "600000$S$H" gives
// d1 = 6 and d2 = 8. A missing part, a non-positive or unparsable count, or bad Base64 returns
// false.
bool verify_password(std::string_view password, std::string_view stored) {
  const std::string_view prefix = "pbkdf2-sha256$";
  if (stored.substr(0, prefix.size()) != prefix) return false;
  stored.remove_prefix(prefix.size());
  const auto d1 = stored.find('$');
  if (d1 == std::string_view::npos) return false;
  const auto d2 = stored.find('$', d1 + 1);
  if (d2 == std::string_view::npos) return false;
  int iterations = 0;
  const auto it = stored.substr(0, d1);
  if (std::from_chars(it.data(), it.data() + it.size(), iterations).ec != std::errc{} ||
      iterations <= 0) {
    return false;
  }
  const auto salt = base64_decode(stored.substr(d1 + 1, d2 - d1 - 1));
  const auto hash = base64_decode(stored.substr(d2 + 1));
  if (!salt || !hash) return false;
  // Recomputes with the stored count, so hashes made under an earlier opt.pbkdf2_iterations still
  // verify.
  return equal_bytes(pbkdf2(password, *salt, iterations), *hash);
}

std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> md{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(md.size() * 2);
  // Each byte becomes two hex digits, high nibble first: 0xA7 gives "a7", for 64 characters in
  // all.
  for (unsigned char c : md) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

std::string sign_jwt(const nlohmann::json& claims, std::string_view secret) {
  // The header is fixed, so every token this signs names HS256. The signature covers the Base64url
  // header and payload joined by '.'.
  const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  const std::string payload = base64url_encode(claims.dump());
  const std::string signing_input = header + "." + payload;
  return signing_input + "." + base64url_encode(hmac_sha256(signing_input, secret));
}

JwtCheck verify_jwt(std::string_view token, std::string_view secret, std::int64_t now,
                    std::string_view audience) {
  JwtCheck r;
  // Exactly two dots are required: "a.b" and "a.b.c.d" are both malformed.
  const auto d1 = token.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : token.find('.', d1 + 1);
  if (d1 == std::string_view::npos || d2 == std::string_view::npos ||
      token.find('.', d2 + 1) != std::string_view::npos) {
    r.malformed = true;
    r.error = "token is malformed: token contains an invalid number of segments";
    return r;
  }
  const auto header_text = base64url_decode(token.substr(0, d1));
  const auto payload_text = base64url_decode(token.substr(d1 + 1, d2 - d1 - 1));
  const auto signature = base64url_decode(token.substr(d2 + 1));
  if (!header_text || !payload_text || !signature) {
    r.malformed = true;
    r.error = "token is malformed: could not base64 decode";
    return r;
  }
  const nlohmann::json header = parse_client_json(*header_text);
  const nlohmann::json payload = parse_client_json(*payload_text);
  if (!header.is_object() || !payload.is_object()) {
    r.malformed = true;
    r.error = "token is malformed: could not JSON decode";
    return r;
  }
  // Any other kind of "alg" (number, object, ...) is a token this service cannot verify.
  const auto alg = header.find("alg");
  // The algorithm is checked before any MAC is computed, so "none" is refused at once. This
  // refusal leaves malformed false.
  if (alg == header.end() || !alg->is_string() || alg->get<std::string>() != "HS256") {
    r.error = "token is unverifiable: signing method not allowed";
    return r;
  }
  // The MAC is recomputed over the header and payload text as received, not re-encoded from the
  // parsed JSON.
  if (!equal_bytes(hmac_sha256(token.substr(0, d2), secret), *signature)) {
    r.error = "signature is invalid";
    return r;
  }
  // Every token this service signs carries exp and aud; one without them is not one of its.
  const auto exp = payload.find("exp");
  if (exp == payload.end() || !exp->is_number()) {
    r.error = "token has invalid claims: token is missing required claim: exp claim is required";
    return r;
  }
  // An exp equal to now already counts as expired: exp = 100 at now = 100 fails. expired is set
  // only here, and only after the signature has passed.
  if (exp->get<double>() <= static_cast<double>(now)) {
    r.expired = true;
    r.error = "token has invalid claims: token is expired";
    return r;
  }
  // nbf is optional, but when present it must be a number no later than now.
  if (const auto nbf = payload.find("nbf");
      nbf != payload.end() &&
      (!nbf->is_number() || nbf->get<double>() > static_cast<double>(now))) {
    r.error = "token has invalid claims: token is not valid yet";
    return r;
  }
  // aud may be the audience string itself or an array that contains it. Any other form fails.
  const auto aud = payload.find("aud");
  bool audience_ok = aud != payload.end() && aud->is_string() && *aud == audience;
  if (aud != payload.end() && aud->is_array()) {
    for (const auto& a : *aud) audience_ok = audience_ok || (a.is_string() && a == audience);
  }
  if (!audience_ok) {
    r.error = "token has invalid claims: token has invalid audience";
    return r;
  }
  r.claims = payload;
  return r;
}

}  // namespace velquin::backend
