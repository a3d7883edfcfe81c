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

constexpr std::size_t kBytesClave = 32;
constexpr std::size_t kCaracteresClave = 32;
constexpr std::size_t kBytesNonce = 12;
constexpr std::size_t kBytesEtiqueta = 16;
// The file is read in chunks of this size; a few chunks are in flight at once.
constexpr std::size_t kBytesTrozo = std::size_t{1} << 20;
constexpr std::size_t kHuecos = 4;

// A failure with the one-line description that follows "Error durante el cifrado local: ".
class ErrorSellado : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fallar_openssl(const std::string& que) {
  const unsigned long codigo = ERR_get_error();
  ERR_clear_error();
  if (codigo == 0) throw ErrorSellado(que);
  char texto[256];
  ERR_error_string_n(codigo, texto, sizeof texto);
  throw ErrorSellado(que + ": " + texto);
}

// Length in bytes of the UTF-8 sequence starting at s[i], or 0 when it is not well formed
// (overlong forms, surrogates and values above U+10FFFF are refused).
std::size_t longitud_secuencia_utf8(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t longitud = 0;
  unsigned char minimo = 0x80, maximo = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    longitud = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    longitud = 3;
    if (b0 == 0xE0) minimo = 0xA0;
    if (b0 == 0xED) maximo = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    longitud = 4;
    if (b0 == 0xF0) minimo = 0x90;
    if (b0 == 0xF4) maximo = 0x8F;
  } else {
    return 0;
  }
  if (i + longitud > s.size()) return 0;
  if (byte(i + 1) < minimo || byte(i + 1) > maximo) return 0;
  for (std::size_t k = 2; k < longitud; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return longitud;
}

// The key rule: pad the text with spaces to 32 characters, keep the first 32 characters,
// encode as UTF-8; that must come to exactly 32 bytes.
struct ClaveAes {
  std::array<unsigned char, kBytesClave> bytes{};
  ~ClaveAes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

void derivar_clave(std::string_view llave, ClaveAes& clave) {
  std::size_t caracteres = 0;
  std::size_t fin_de_los_32 = 0;
  for (std::size_t i = 0; i < llave.size();) {
    const std::size_t longitud = longitud_secuencia_utf8(llave, i);
    if (longitud == 0) throw ErrorSellado("la clave de acceso no es texto UTF-8 válido");
    i += longitud;
    if (++caracteres == kCaracteresClave) fin_de_los_32 = i;
  }
  const bool completa = caracteres >= kCaracteresClave;
  const std::size_t bytes_tomados = completa ? fin_de_los_32 : llave.size();
  const std::size_t relleno = completa ? 0 : kCaracteresClave - caracteres;
  const std::size_t total = bytes_tomados + relleno;
  if (total != kBytesClave) {
    throw ErrorSellado("la clave de acceso ocupa " + std::to_string(total) +
                       " bytes en UTF-8 y AES-256 necesita exactamente 32");
  }
  std::memcpy(clave.bytes.data(), llave.data(), bytes_tomados);
  std::memset(clave.bytes.data() + bytes_tomados, ' ', relleno);
}

struct LiberarContexto {
  void operator()(EVP_CIPHER_CTX* contexto) const noexcept { EVP_CIPHER_CTX_free(contexto); }
};
using ContextoCifrado = std::unique_ptr<EVP_CIPHER_CTX, LiberarContexto>;

// O_NONBLOCK was only needed to open without waiting; plain blocking I/O from here on.
void quitar_no_bloqueante(int fd) {
  const int banderas = ::fcntl(fd, F_GETFL);
  if (banderas < 0 || ::fcntl(fd, F_SETFL, banderas & ~O_NONBLOCK) != 0) {
    fallar_sistema("no se pudo preparar el archivo", errno);
  }
}

void escribir_todo(int fd, const unsigned char* datos, std::size_t tamano) {
  while (tamano > 0) {
    const ssize_t n = ::write(fd, datos, tamano);
    if (n < 0) {
      if (errno == EINTR) continue;
      fallar_sistema("no se pudo escribir el paquete", errno);
    }
    if (n == 0) fallar_sistema("no se pudo escribir el paquete", EIO);
    datos += n;
    tamano -= static_cast<std::size_t>(n);
  }
}

// Streams a file through AES-256-GCM in three overlapping stages: a reader thread fills chunk
// buffers, the calling thread encrypts each one in place, and a writer thread writes it out.
// Chunks move through a ring of kHuecos buffers in order, so each stage only needs a count of
// the chunks it has finished; chunk k always lives in slot k % kHuecos. Every chunk is full
// except the last, which may be short. The first failure of any stage stops all three.
// Used by the thread that built it; it owns its two helper threads.
class CadenaSellado {
 public:
  CadenaSellado(int entrada, int salida, EVP_CIPHER_CTX* contexto)
      : entrada_(entrada), salida_(salida), contexto_(contexto) {
    for (auto& hueco : huecos_) hueco.datos = std::make_unique<unsigned char[]>(kBytesTrozo);
  }

  ~CadenaSellado() {
    detener();
    if (lector_.joinable()) lector_.join();
    if (escritor_.joinable()) escritor_.join();
    for (auto& hueco : huecos_) OPENSSL_cleanse(hueco.datos.get(), kBytesTrozo);
  }

  CadenaSellado(const CadenaSellado&) = delete;
  CadenaSellado& operator=(const CadenaSellado&) = delete;

  // Encrypts and writes the whole file; returns once every chunk is written. Throws
  // ErrorSellado or PaqueteError.
  void ejecutar() {
    lector_ = std::thread([this] { etapa_lectura(); });
    escritor_ = std::thread([this] { etapa_escritura(); });
    for (std::size_t k = 0;; ++k) {
      std::size_t tamano = 0;
      {
        std::unique_lock cerrojo(mutex_);
        cambio_.wait(cerrojo, [&] { return fallida_ || k < leidos_ || k == total_; });
        if (fallida_) lanzar_fallo();
        if (k == total_) break;
        tamano = huecos_[k % kHuecos].tamano;
      }
      unsigned char* datos = huecos_[k % kHuecos].datos.get();
      int producidos = 0;
      if (EVP_EncryptUpdate(contexto_, datos, &producidos, datos, static_cast<int>(tamano)) != 1 ||
          static_cast<std::size_t>(producidos) != tamano) {
        detener();
        fallar_openssl("falló el cifrado AES-256-GCM");
      }
      {
        std::lock_guard cerrojo(mutex_);
        ++cifrados_;
      }
      cambio_.notify_all();
    }
    std::unique_lock cerrojo(mutex_);
    cambio_.wait(cerrojo, [&] { return fallida_ || escritos_ == total_; });
    if (fallida_) lanzar_fallo();
  }

 private:
  static constexpr std::size_t kDesconocido = static_cast<std::size_t>(-1);

  struct Hueco {
    std::unique_ptr<unsigned char[]> datos;
    std::size_t tamano = 0;
  };

  void detener() {
    {
      std::lock_guard cerrojo(mutex_);
      if (!fallida_) {
        fallida_ = true;
        detenida_ = true;
      }
    }
    cambio_.notify_all();
  }

  // Records the first failure of a background stage and stops the others.
  void fallar_etapa(const char* que, int err) {
    {
      std::lock_guard cerrojo(mutex_);
      if (fallida_) return;
      fallida_ = true;
      que_fallo_ = que;
      errno_fallo_ = err;
    }
    cambio_.notify_all();
  }

  [[noreturn]] void lanzar_fallo() const {
    if (detenida_ || que_fallo_ == nullptr) throw ErrorSellado("el cifrado se interrumpió");
    fallar_sistema(que_fallo_, errno_fallo_);
  }

  void etapa_lectura() {
    for (std::size_t k = 0;; ++k) {
      {
        std::unique_lock cerrojo(mutex_);
        cambio_.wait(cerrojo, [&] { return fallida_ || k - escritos_ < kHuecos; });
        if (fallida_) return;
      }
      Hueco& hueco = huecos_[k % kHuecos];
      std::size_t llenos = 0;
      while (llenos < kBytesTrozo) {
        const ssize_t n = ::read(entrada_, hueco.datos.get() + llenos, kBytesTrozo - llenos);
        if (n < 0) {
          if (errno == EINTR) continue;
          fallar_etapa("no se pudo leer el archivo", errno);
          return;
        }
        if (n == 0) break;
        llenos += static_cast<std::size_t>(n);
      }
      const bool ultimo = llenos < kBytesTrozo;
      {
        std::lock_guard cerrojo(mutex_);
        hueco.tamano = llenos;
        if (llenos > 0) ++leidos_;
        if (ultimo) total_ = leidos_;
      }
      cambio_.notify_all();
      if (ultimo) return;
    }
  }

  void etapa_escritura() {
    for (std::size_t k = 0;; ++k) {
      std::size_t tamano = 0;
      {
        std::unique_lock cerrojo(mutex_);
        cambio_.wait(cerrojo, [&] { return fallida_ || k < cifrados_ || k == total_; });
        if (fallida_ || k == total_) return;
        tamano = huecos_[k % kHuecos].tamano;
      }
      const unsigned char* datos = huecos_[k % kHuecos].datos.get();
      while (tamano > 0) {
        const ssize_t n = ::write(salida_, datos, tamano);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          fallar_etapa("no se pudo escribir el paquete", n < 0 ? errno : EIO);
          return;
        }
        datos += n;
        tamano -= static_cast<std::size_t>(n);
      }
      {
        std::lock_guard cerrojo(mutex_);
        ++escritos_;
      }
      cambio_.notify_all();
    }
  }

  int entrada_;
  int salida_;
  EVP_CIPHER_CTX* contexto_;
  std::array<Hueco, kHuecos> huecos_;
  std::mutex mutex_;
  std::condition_variable cambio_;
  std::size_t leidos_ = 0;            // chunks filled by the reader
  std::size_t cifrados_ = 0;          // chunks encrypted in place
  std::size_t escritos_ = 0;          // chunks written out
  std::size_t total_ = kDesconocido;  // number of chunks, once the reader has reached the end
  bool fallida_ = false;
  bool detenida_ = false;  // stopped by the calling thread rather than by a stage's failure
  const char* que_fallo_ = nullptr;
  int errno_fallo_ = 0;
  std::thread lector_;
  std::thread escritor_;
};

// One sealing: the key and the cipher, the chosen file, then nonce, ciphertext and tag into a
// partial file that takes the package's name at the end. Nothing when the file does not exist;
// throws ErrorSellado or PaqueteError on any other failure, leaving no partial package behind.
std::optional<PaqueteSellado> sellar(const std::string& ruta_archivo, const std::string& llave,
                                     const std::string& ruta_paquete) {
  // Key, cipher and nonce come first: a bad access key fails before the file is looked at.
  ClaveAes clave;
  derivar_clave(llave, clave);

  ContextoCifrado contexto(EVP_CIPHER_CTX_new());
  if (!contexto) fallar_openssl("no se pudo preparar AES-256-GCM");
  std::array<unsigned char, kBytesNonce> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    fallar_openssl("el generador aleatorio seguro no está disponible");
  }
  if (EVP_EncryptInit_ex(contexto.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(contexto.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kBytesNonce),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(contexto.get(), nullptr, nullptr, clave.bytes.data(), nonce.data()) != 1) {
    fallar_openssl("no se pudo preparar AES-256-GCM");
  }

  // The file must exist. O_NONBLOCK keeps a FIFO from blocking the open; anything but a regular
  // file is refused before it is read.
  DescriptorUnico entrada(
      ::open(ruta_archivo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!entrada.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    fallar_sistema("no se pudo abrir el archivo", errno);
  }
  struct stat info {};
  if (::fstat(entrada.get(), &info) != 0) fallar_sistema("no se pudo consultar el archivo", errno);
  if (S_ISDIR(info.st_mode)) throw ErrorSellado("la ruta es un directorio, no un archivo");
  if (!S_ISREG(info.st_mode)) throw ErrorSellado("la ruta no es un archivo regular");
  quitar_no_bloqueante(entrada.get());

  // The package is written into a new file of this sealing's own; whatever has the package's
  // name (an old package, a link, another send's package) is only replaced once it is done.
  PaqueteEnCurso salida(ruta_paquete);

  // Streamed: the nonce, then each chunk encrypted in place, then the tag.
  escribir_todo(salida.fd(), nonce.data(), nonce.size());
  CadenaSellado(entrada.get(), salida.fd(), contexto.get()).ejecutar();
  int resto = 0;
  std::array<unsigned char, kBytesEtiqueta> etiqueta{};
  if (EVP_EncryptFinal_ex(contexto.get(), etiqueta.data(), &resto) != 1 || resto != 0 ||
      EVP_CIPHER_CTX_ctrl(contexto.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kBytesEtiqueta),
                          etiqueta.data()) != 1) {
    fallar_openssl("falló el cifrado AES-256-GCM");
  }
  escribir_todo(salida.fd(), etiqueta.data(), etiqueta.size());
  return salida.colocar();
}

void imprimir_error(std::string_view descripcion) {
  std::cout << "Error durante el cifrado local: " << descripcion << std::endl;
}

}  // namespace

std::optional<PaqueteSellado> CryptoManager::sellar_archivo(const std::string& ruta_archivo,
                                                            const std::string& password,
                                                            FalloSellado* fallo) const {
  if (fallo) *fallo = FalloSellado::otro;
  try {
    std::optional<PaqueteSellado> paquete = sellar(ruta_archivo, password, ruta_archivo + ".vqn");
    if (!paquete) {
      std::cout << "Error: Archivo no encontrado en " << ruta_archivo << std::endl;
      return std::nullopt;
    }
    std::cout << "Cifrado AES-256 completado en memoria local." << std::endl;
    return paquete;
  } catch (const CarpetaSinEscritura& e) {
    imprimir_error(e.what());
    if (fallo) *fallo = FalloSellado::carpeta_sin_escritura;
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
