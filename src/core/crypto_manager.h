#pragma once

#include <optional>
#include <string>

#include "core/paquete_en_disco.h"

namespace velquin {

// Seals one local file into a package beside it (same path with ".vqn" appended):
//   nonce (12 bytes) | AES-256-GCM ciphertext (N bytes) | tag (16 bytes), no associated data.
// The AES key is the access key padded with spaces to 32 characters, first 32 characters,
// UTF-8 encoded; it must come to exactly 32 bytes.
// The file is streamed through a fixed-size buffer, so memory stays flat whatever its size.
// The package is written into a partial file of its own and takes its name only once complete,
// replacing (never writing through) whatever had that name; a failed sealing leaves nothing.
// Any thread, also at once: it holds no state.
// Why a sealing returned nothing, where the caller has something different to say.
enum class FalloSellado {
  otro,
  carpeta_sin_escritura,  // the file's folder may not be written (see CarpetaSinEscritura)
};

class CryptoManager {
 public:
  CryptoManager() = default;

  // Returns the package, still held open, or nothing after printing one line that says why
  // (and, when `fallo` is given, setting it). Never throws.
  [[nodiscard]] std::optional<PaqueteSellado> sellar_archivo(const std::string& ruta_archivo,
                                                             const std::string& password,
                                                             FalloSellado* fallo = nullptr) const;

  // As sellar_archivo, returning the package path only. Never throws.
  [[nodiscard]] std::optional<std::string> cifrar_archivo(const std::string& ruta_archivo,
                                                          const std::string& password) const;
};

}  // namespace velquin
