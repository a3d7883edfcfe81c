#pragma once

// Openers for sealed packages (nonce 12 | ciphertext | tag 16, AES-256-GCM, no associated data)
// that share no code with the sealing class: one on OpenSSL's one-shot API, one in Node.js
// WebCrypto as a browser would do it.

#include <optional>
#include <string>
#include <string_view>

namespace velquin::test {

// The AES key for an ASCII access key: the text padded with spaces to 32 bytes, first 32.
[[nodiscard]] std::string ascii_aes_key(std::string_view access_key);

// The plaintext, or nothing when the package does not authenticate under the 32-byte key.
[[nodiscard]] std::optional<std::string> open_package(std::string_view package,
                                                      std::string_view aes_key);

// True when a Node.js with WebCrypto can be run (/usr/bin/node or node on PATH).
[[nodiscard]] bool node_available();

// Opens the package file with Node's WebCrypto, deriving the key from the access key by the
// key rule in JavaScript. Writes the plaintext to out_path and returns true on success.
[[nodiscard]] bool open_package_with_node(const std::string& package_path,
                                          const std::string& access_key,
                                          const std::string& out_path);

}  // namespace velquin::test
