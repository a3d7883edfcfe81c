/*
 * Opens sealed packages by two routes independent of the sealing code: OpenSSL decryption in this
 * process, and a Node.js child running an embedded WebCrypto script. open_package takes the
 * 32-byte key ready made, as ascii_aes_key builds it, while open_package_with_node hands the raw
 * access key to the script, which applies the padding rule itself. Callers check node_available
 * first so that tests can be skipped where Node lacks WebCrypto.
 */
#include "package_opener.h"

#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "test_util.h"

namespace velquin::test {
namespace {

// A package is the 12-byte nonce, the ciphertext and the 16-byte tag, so even an empty plaintext
// gives 28 bytes.
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

// Reads the package, derives the key as the receiving site does (pad with U+0020 to 32
// characters, first 32 characters, UTF-8, must be 32 bytes) and decrypts with WebCrypto.
constexpr const char* kNodeScript = R"js(
import { readFileSync, writeFileSync } from 'node:fs';
const [pkgPath, outPath] = process.argv.slice(2);
const text = process.env.VELQUIN_TEST_ACCESS_KEY ?? '';
const chars = Array.from(text);
while (chars.length < 32) chars.push(' ');
const keyBytes = new TextEncoder().encode(chars.slice(0, 32).join(''));
if (keyBytes.length !== 32) { console.error('key is not 32 bytes'); process.exit(3); }
const pkg = readFileSync(pkgPath);
const { subtle } = globalThis.crypto;
const key = await subtle.importKey('raw', keyBytes, { name: 'AES-GCM' }, false, ['decrypt']);
try {
  const plain = await subtle.decrypt(
      { name: 'AES-GCM', iv: pkg.subarray(0, 12), tagLength: 128 }, key, pkg.subarray(12));
  writeFileSync(outPath, Buffer.from(plain));
} catch (e) {
  console.error('decrypt failed: ' + e);
  process.exit(2);
}
)js";

std::string node_path() {
  if (::access("/usr/bin/node", X_OK) == 0) return "/usr/bin/node";
  return "node";
}

}  // namespace

// Cuts and pads bytes, not characters, so it agrees with the script's rule only for one-byte
// characters: "abc" becomes "abc" and 29 spaces, and a 40-character key keeps its first 32.
std::string ascii_aes_key(std::string_view access_key) {
  std::string key(access_key.substr(0, 32));
  key.resize(32, ' ');
  return key;
}

std::optional<std::string> open_package(std::string_view package, std::string_view aes_key) {
  if (package.size() < kNonce + kTag || aes_key.size() != 32) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(package.data());
  // The ciphertext lies between nonce and tag: a 100028-byte package gives n = 100000.
  const std::size_t n = package.size() - kNonce - kTag;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  std::string plain(n, '\0');
  int len = 0;
  int tail = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  std::string tag(package.substr(kNonce + n));
  // The IV length is set before the key and nonce are loaded, and the expected tag before the
  // final call, which is where a wrong key or an altered byte fails; GCM adds no padding, so plain
  // already has its final size.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr,
                         reinterpret_cast<const unsigned char*>(aes_key.data()), bytes) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out, &len, bytes + kNonce, static_cast<int>(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + len, &tail) == 1;
  if (!ok) return std::nullopt;
  return plain;
}

bool node_available() {
  // The one-liner exits 0 only when globalThis.crypto.subtle exists; a shell that cannot start
  // gives -1, and a child killed by a signal fails WIFEXITED.
  const std::string cmd = node_path() + " -e \"process.exit(globalThis.crypto?.subtle ? 0 : 1)\"";
  const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

bool open_package_with_node(const std::string& package_path, const std::string& access_key,
                            const std::string& out_path) {
  TempDir dir;
  const std::string script = dir.file("open_package.mjs");
  write_file(script, kNodeScript);
  // The key travels in the child's environment, not on its command line.
  ::setenv("VELQUIN_TEST_ACCESS_KEY", access_key.c_str(), 1);
  // Standard error joins the pipe so that the script's messages about a bad key or a failed
  // decryption reach the test log below.
  const std::string cmd =
      node_path() + " '" + script + "' '" + package_path + "' '" + out_path + "' 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  std::string output;
  if (pipe != nullptr) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) output += buf;
  }
  const int rc = pipe != nullptr ? ::pclose(pipe) : -1;
  ::unsetenv("VELQUIN_TEST_ACCESS_KEY");
  if (!output.empty()) std::fprintf(stderr, "node: %s", output.c_str());
  // The script exits with 2 when decryption fails and 3 when the key is not 32 bytes; both give
  // false here.
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

}  // namespace velquin::test
