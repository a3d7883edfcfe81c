#pragma once

// The sealed package's life on disk. A sealing writes into a partial file of its own, created
// exclusively beside the chosen file ("<name>.vqn.parcial-XXXXXXXX", never followed through a
// link, locked while it is written), and only a finished package takes the name "<name>.vqn".
// The finished package stays open, so a send reads and uploads exactly the bytes it sealed even
// when another send of the same file has since put its own package under that name.

#include "base/descriptores.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace velquin {

// A failure on the package's file, with a one-line Spanish description.
class PaqueteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The package could not be created beside the file because that folder may not be written
// (a read-only file system, or no permission to write there).
class CarpetaSinEscritura : public PaqueteError {
 public:
  using PaqueteError::PaqueteError;
};

// Throws PaqueteError("<que>: <the system's text for err>").
[[noreturn]] void fallar_sistema(const std::string& que, int err);

// A package a failed send left under its name: where, how large, and which file it was (device,
// inode and time of its last change, since an inode number freed is soon given to a new file),
// so that a later removal takes that very file and nothing put there since.
struct PaqueteDejado {
  std::string ruta;  // "<file>.vqn"
  std::uint64_t tamano_bytes = 0;
  std::uint64_t dispositivo = 0;
  std::uint64_t inodo = 0;
  std::int64_t modificado_s = 0;
  std::int64_t modificado_ns = 0;
};

// What became of a request to remove a package left behind.
enum class BorradoPaquete {
  borrado,       // it was there and is gone now
  ya_no_estaba,  // nothing stands under its name any more
  es_otro,       // something else stands there now (another file, a link, a folder): kept
  fallo,         // the removal failed (see the error)
};
struct ResultadoBorradoPaquete {
  BorradoPaquete estado = BorradoPaquete::fallo;
  std::error_code error;
};

// Removes `dejado` when its path still names that very regular file, without following a link.
// Never throws.
[[nodiscard]] ResultadoBorradoPaquete borrar_paquete_dejado(const PaqueteDejado& dejado) noexcept;

// A finished package under "<name>.vqn", held open by this process. One thread at a time;
// moved between threads freely.
class PaqueteSellado {
 public:
  PaqueteSellado(std::string ruta, DescriptorUnico dir, std::string nombre, DescriptorUnico fd,
                 dev_t dev, ino_t ino) noexcept;
  PaqueteSellado(PaqueteSellado&&) noexcept = default;
  PaqueteSellado& operator=(PaqueteSellado&&) noexcept = default;
  PaqueteSellado(const PaqueteSellado&) = delete;
  PaqueteSellado& operator=(const PaqueteSellado&) = delete;
  // Closes the package; once its name is gone, on a thread of its own (see cerrar_aparte).
  ~PaqueteSellado();

  // "<file>.vqn", as built from the chosen file's path.
  [[nodiscard]] const std::string& ruta() const noexcept { return ruta_; }
  // The descriptor of the package's bytes (read and write).
  [[nodiscard]] int fd() const noexcept { return fd_.get(); }
  // A path that opens these very bytes, whatever lies under ruta() by then (ruta() itself
  // where /proc is not mounted).
  [[nodiscard]] std::string ruta_contenido() const;
  // Size in bytes of the held package.
  [[nodiscard]] std::uint64_t tamano(std::error_code& ec) const;
  // Up to n bytes from the start of the held package; nothing when reading fails.
  [[nodiscard]] std::optional<std::string> leer_inicio(std::size_t n) const;
  // True while ruta() still names this package.
  [[nodiscard]] bool sigue_en_su_ruta() const;
  // This package as left under its name, or nothing when its name is gone or no longer its own.
  [[nodiscard]] std::optional<PaqueteDejado> dejado() const;
  // Removes ruta() when it still names this package; leaves whatever else stands there now
  // alone. Returns the error of a removal that failed.
  [[nodiscard]] std::error_code borrar();

 private:
  std::string ruta_;
  DescriptorUnico dir_;  // the folder, so a renamed or replaced path never misleads the removal
  std::string nombre_;
  DescriptorUnico fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool sin_nombre_ = false;  // borrar() found or left the package without a name
};

// The partial file a sealing writes into. Removed on destruction unless it was made the
// package by colocar(). Used by the thread of the sealing that made it.
class PaqueteEnCurso {
 public:
  // ruta_paquete is "<file>.vqn". First removes partial files of earlier sealings of the same
  // file that nobody holds any longer (a killed process), then creates a fresh one.
  // Throws PaqueteError.
  explicit PaqueteEnCurso(const std::string& ruta_paquete);
  ~PaqueteEnCurso();
  PaqueteEnCurso(const PaqueteEnCurso&) = delete;
  PaqueteEnCurso& operator=(const PaqueteEnCurso&) = delete;

  [[nodiscard]] int fd() const noexcept { return fd_.get(); }
  [[nodiscard]] dev_t dev() const noexcept { return dev_; }
  [[nodiscard]] ino_t ino() const noexcept { return ino_; }

  // Gives the finished partial file the package's name, replacing an old package or a link
  // there (never writing through it). Throws PaqueteError; the partial file is then removed.
  [[nodiscard]] PaqueteSellado colocar();

 private:
  void quitar() noexcept;
  void apartar_anterior() noexcept;

  std::string ruta_paquete_;
  DescriptorUnico dir_;
  std::string nombre_paquete_;
  std::string nombre_parcial_;
  DescriptorUnico fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::thread liberador_;  // frees an old package set aside while this one is written
};

// The prefix that names partial files of the package "<name>.vqn" in its folder.
[[nodiscard]] std::string prefijo_parcial(const std::string& nombre_paquete);

}  // namespace velquin
