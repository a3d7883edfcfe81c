#include "core/crypto_manager.h"

#include "core/paquete_en_disco.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace velquin {
namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kKeyChars = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// The file is read in chunks of this size; a few chunks are in flight at once.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
constexpr std::size_t kChunkSlots = 4;

// A failure with the one-line description that follows "Error durante el cifrado local: ".
class SealError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail_errno(const std::string& what, int err) {
  throw SealError(what + ": " + std::strerror(err));
}

[[noreturn]] void fail_openssl(const std::string& what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) throw SealError(what);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  throw SealError(what + ": " + buf);
}

// Length in bytes of the UTF-8 sequence starting at s[i], or 0 when it is not well formed
// (overlong forms, surrogates and values above U+10FFFF are refused).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return len;
}

// The key rule: pad the text with spaces to 32 characters, keep the first 32 characters,
// encode as UTF-8; that must come to exactly 32 bytes.
struct AesKey {
  std::array<unsigned char, kKeyBytes> bytes{};
  ~AesKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

void derive_key(std::string_view password, AesKey& key) {
  std::size_t chars = 0;
  std::size_t end_of_first_32 = 0;
  for (std::size_t i = 0; i < password.size();) {
    const std::size_t len = utf8_sequence_length(password, i);
    if (len == 0) throw SealError("la clave de acceso no es texto UTF-8 válido");
    i += len;
    if (++chars == kKeyChars) end_of_first_32 = i;
  }
  const std::size_t kept_bytes = chars >= kKeyChars ? end_of_first_32 : password.size();
  const std::size_t padding = chars >= kKeyChars ? 0 : kKeyChars - chars;
  const std::size_t total = kept_bytes + padding;
  if (total != kKeyBytes) {
    throw SealError("la clave de acceso ocupa " + std::to_string(total) +
                    " bytes en UTF-8 y AES-256 necesita exactamente 32");
  }
  std::memcpy(key.bytes.data(), password.data(), kept_bytes);
  std::memset(key.bytes.data() + kept_bytes, ' ', padding);
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// O_NONBLOCK was only needed to open without waiting; plain blocking I/O from here on.
void clear_nonblock(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    fail_errno("no se pudo preparar el archivo", errno);
  }
}

void write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno("no se pudo escribir el paquete", errno);
    }
    if (n == 0) fail_errno("no se pudo escribir el paquete", EIO);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Streams a file through AES-256-GCM in three overlapping stages: a reader thread fills chunk
// buffers, the calling thread encrypts each one in place, and a writer thread writes it out.
// Chunks move through a ring of kChunkSlots buffers in order, so each stage only needs a count
// of the chunks it has finished; chunk k always lives in slot k % kChunkSlots. Every chunk is
// full except the last, which may be short. The first failure of any stage stops all three.
class SealPipeline {
 public:
  SealPipeline(int in_fd, int out_fd, EVP_CIPHER_CTX* ctx) : in_(in_fd), out_(out_fd), ctx_(ctx) {
    for (auto& slot : slots_) slot.data = std::make_unique<unsigned char[]>(kChunkBytes);
  }

  ~SealPipeline() {
    stop();
    if (reader_.joinable()) reader_.join();
    if (writer_.joinable()) writer_.join();
    for (auto& slot : slots_) OPENSSL_cleanse(slot.data.get(), kChunkBytes);
  }

  SealPipeline(const SealPipeline&) = delete;
  SealPipeline& operator=(const SealPipeline&) = delete;

  // Encrypts and writes the whole file; returns once every chunk is written. Throws SealError.
  void run() {
    reader_ = std::thread([this] { read_stage(); });
    writer_ = std::thread([this] { write_stage(); });
    for (std::size_t k = 0;; ++k) {
      std::size_t size = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return failed_ || k < read_ || k == total_; });
        if (failed_) throw_failure();
        if (k == total_) break;
        size = slots_[k % kChunkSlots].size;
      }
      unsigned char* data = slots_[k % kChunkSlots].data.get();
      int produced = 0;
      if (EVP_EncryptUpdate(ctx_, data, &produced, data, static_cast<int>(size)) != 1 ||
          static_cast<std::size_t>(produced) != size) {
        stop();
        fail_openssl("falló el cifrado AES-256-GCM");
      }
      {
        std::lock_guard lock(mutex_);
        ++encrypted_;
      }
      changed_.notify_all();
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failed_ || written_ == total_; });
    if (failed_) throw_failure();
  }

 private:
  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);

  struct Slot {
    std::unique_ptr<unsigned char[]> data;
    std::size_t size = 0;
  };

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (!failed_) {
        failed_ = true;
        stopped_ = true;
      }
    }
    changed_.notify_all();
  }

  // Records the first failure of a background stage and stops the others.
  void fail_stage(const char* what, int err) {
    {
      std::lock_guard lock(mutex_);
      if (failed_) return;
      failed_ = true;
      failure_what_ = what;
      failure_errno_ = err;
    }
    changed_.notify_all();
  }

  [[noreturn]] void throw_failure() const {
    if (stopped_ || failure_what_ == nullptr) throw SealError("el cifrado se interrumpió");
    fail_errno(failure_what_, failure_errno_);
  }

  void read_stage() {
    for (std::size_t k = 0;; ++k) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return failed_ || k - written_ < kChunkSlots; });
        if (failed_) return;
      }
      Slot& slot = slots_[k % kChunkSlots];
      std::size_t got = 0;
      while (got < kChunkBytes) {
        const ssize_t n = ::read(in_, slot.data.get() + got, kChunkBytes - got);
        if (n < 0) {
          if (errno == EINTR) continue;
          fail_stage("no se pudo leer el archivo", errno);
          return;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      const bool last = got < kChunkBytes;
      {
        std::lock_guard lock(mutex_);
        slot.size = got;
        if (got > 0) ++read_;
        if (last) total_ = read_;
      }
      changed_.notify_all();
      if (last) return;
    }
  }

  void write_stage() {
    for (std::size_t k = 0;; ++k) {
      std::size_t size = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return failed_ || k < encrypted_ || k == total_; });
        if (failed_ || k == total_) return;
        size = slots_[k % kChunkSlots].size;
      }
      const unsigned char* data = slots_[k % kChunkSlots].data.get();
      while (size > 0) {
        const ssize_t n = ::write(out_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          fail_stage("no se pudo escribir el paquete", n < 0 ? errno : EIO);
          return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
      }
      {
        std::lock_guard lock(mutex_);
        ++written_;
      }
      changed_.notify_all();
    }
  }

  int in_;
  int out_;
  EVP_CIPHER_CTX* ctx_;
  std::array<Slot, kChunkSlots> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t read_ = 0;          // chunks filled by the reader
  std::size_t encrypted_ = 0;     // chunks encrypted in place
  std::size_t written_ = 0;       // chunks written out
  std::size_t total_ = kUnknown;  // number of chunks, once the reader has reached the end
  bool failed_ = false;
  bool stopped_ = false;  // stopped by the calling thread rather than by a stage's failure
  const char* failure_what_ = nullptr;
  int failure_errno_ = 0;
  std::thread reader_;
  std::thread writer_;
};

// Steps 1 to 6 of a sealing. Nothing when the file does not exist; throws SealError or
// PaqueteError on any other failure, leaving no partial package behind.
std::optional<PaqueteSellado> sellar(const std::string& ruta_archivo, const std::string& password,
                                     const std::string& ruta_paquete) {
  // Step 1: key, cipher and nonce, before looking at the file.
  AesKey key;
  derive_key(password, key);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fail_openssl("no se pudo preparar AES-256-GCM");
  std::array<unsigned char, kNonceBytes> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    fail_openssl("el generador aleatorio seguro no está disponible");
  }
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce.data()) != 1) {
    fail_openssl("no se pudo preparar AES-256-GCM");
  }

  // Step 2: the file must exist. O_NONBLOCK keeps a FIFO from blocking the open; anything but
  // a regular file is refused before it is read.
  DescriptorUnico in(::open(ruta_archivo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!in.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    fail_errno("no se pudo abrir el archivo", errno);
  }
  struct stat in_st {};
  if (::fstat(in.get(), &in_st) != 0) fail_errno("no se pudo consultar el archivo", errno);
  if (S_ISDIR(in_st.st_mode)) throw SealError("la ruta es un directorio, no un archivo");
  if (!S_ISREG(in_st.st_mode)) throw SealError("la ruta no es un archivo regular");
  clear_nonblock(in.get());

  // The package is written into a new file of this sealing's own; whatever has the package's
  // name (an old package, a link, another send's package) is only replaced once it is done.
  PaqueteEnCurso out(ruta_paquete);

  // Steps 3 to 5, streamed: nonce, then each chunk encrypted in place, then the tag.
  write_all(out.fd(), nonce.data(), nonce.size());
  SealPipeline(in.get(), out.fd(), ctx.get()).run();
  int tail = 0;
  std::array<unsigned char, kTagBytes> tag{};
  if (EVP_EncryptFinal_ex(ctx.get(), tag.data(), &tail) != 1 || tail != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          tag.data()) != 1) {
    fail_openssl("falló el cifrado AES-256-GCM");
  }
  write_all(out.fd(), tag.data(), tag.size());
  return out.colocar();
}

void imprimir_error(std::string_view descripcion) {
  std::cout << "Error durante el cifrado local: " << descripcion << std::endl;
}

}  // namespace

std::optional<PaqueteSellado> CryptoManager::sellar_archivo(const std::string& ruta_archivo,
                                                            const std::string& password) const {
  try {
    std::optional<PaqueteSellado> paquete = sellar(ruta_archivo, password, ruta_archivo + ".vqn");
    if (!paquete) {
      std::cout << "Error: Archivo no encontrado en " << ruta_archivo << std::endl;
      return std::nullopt;
    }
    std::cout << "Cifrado AES-256 completado en memoria local." << std::endl;
    return paquete;
  } catch (const std::bad_alloc&) {
    imprimir_error("memoria insuficiente");
  } catch (const std::exception& e) {
    imprimir_error(e.what());
  } catch (...) {
    imprimir_error("error desconocido");
  }
  return std::nullopt;
}

std::optional<std::string> CryptoManager::cifrar_archivo(const std::string& ruta_archivo,
                                                         const std::string& password) const {
  std::optional<PaqueteSellado> paquete = sellar_archivo(ruta_archivo, password);
  if (!paquete) return std::nullopt;
  return paquete->ruta();
}

}  // namespace velquin
