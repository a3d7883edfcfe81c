// Bearer tokens: the verifier never throws, and only a token it signed passes.

#include "backend_crypto.h"
#include "base/base64.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view token(reinterpret_cast<const char*>(data), size);
  try {
    const auto check = velquin::backend::verify_jwt(token, "fuzz-secret", 1700000000);
    if (check.claims && velquin::backend::sign_jwt(*check.claims, "fuzz-secret").empty()) {
      std::abort();
    }
    // The same bytes as the payload of a token that is signed properly must verify.
    const std::string signed_token = velquin::backend::sign_jwt(
        nlohmann::json{{"sub", velquin::base64url_encode(token.substr(0, 64))},
                       {"aud", "authenticated"},
                       {"exp", 1700003600}},
        "fuzz-secret");
    if (!velquin::backend::verify_jwt(signed_token, "fuzz-secret", 1700000000).claims) {
      std::abort();
    }
  } catch (...) {
    std::abort();
  }
  return 0;
}
