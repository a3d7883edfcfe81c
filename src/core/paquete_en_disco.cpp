#include "core/paquete_en_disco.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/secure_random.h"

namespace velquin {
namespace {

constexpr std::size_t kNombreMax = 255;  // NAME_MAX of Linux file systems
constexpr std::size_t kLetrasAzar = 8;
constexpr const char* kMarcaParcial = ".parcial-";
// Attempts at a step that only a concurrent sealing of the same file can make fail again.
constexpr int kIntentos = 16;

struct CerrarDirectorio {
  void operator()(DIR* d) const noexcept { ::closedir(d); }
};

bool mismo_archivo(const struct stat& st, dev_t dev, ino_t ino) {
  return st.st_dev == dev && st.st_ino == ino;
}

// True when `nombre` inside `dir` is (still) the file dev/ino, seen without following a link.
bool nombre_es(int dir, const std::string& nombre, dev_t dev, ino_t ino) {
  struct stat st {};
  return ::fstatat(dir, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         mismo_archivo(st, dev, ino);
}

// Removes the partial files of this package that no live sealing holds: a sealing keeps an
// exclusive lock on its partial file, which the system drops when the process ends, however it
// ends. Anything whose lock cannot be taken, or that is not a regular file, is left alone.
void limpiar_restos(int dir, const std::string& prefijo) {
  const int lectura = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lectura < 0) return;  // a folder that cannot be listed: nothing to clean up
  std::unique_ptr<DIR, CerrarDirectorio> lista(::fdopendir(lectura));
  if (!lista) {
    ::close(lectura);
    return;
  }
  while (const dirent* e = ::readdir(lista.get())) {
    const std::string nombre = e->d_name;
    if (nombre.size() != prefijo.size() + kLetrasAzar ||
        nombre.compare(0, prefijo.size(), prefijo) != 0) {
      continue;
    }
    DescriptorUnico resto(
        ::openat(dir, nombre.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!resto.valid() || ::fstat(resto.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::flock(resto.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a sealing still writes it
    if (nombre_es(dir, nombre, st.st_dev, st.st_ino)) (void)::unlinkat(dir, nombre.c_str(), 0);
  }
}

// Closing the last descriptor of a file without a name frees its blocks, which takes ext4 up to
// a second for 1 GiB that was written back (0.1-0.2 s while still dirty). Where the caller need
// not wait for that, the closing happens on a thread of its own.
std::thread cerrar_aparte(DescriptorUnico fd) noexcept {
  const int raw = fd.release();
  try {
    return std::thread([raw] { ::close(raw); });
  } catch (...) {
    ::close(raw);
    return {};
  }
}

}  // namespace

void fallar_sistema(const std::string& que, int err) {
  throw PaqueteError(que + ": " + std::strerror(err));
}

std::string prefijo_parcial(const std::string& nombre_paquete) {
  const std::size_t cabe = kNombreMax - kLetrasAzar - std::strlen(kMarcaParcial);
  return nombre_paquete.substr(0, cabe) + kMarcaParcial;
}

// --- PaqueteSellado ---

PaqueteSellado::PaqueteSellado(std::string ruta, DescriptorUnico dir, std::string nombre,
                               DescriptorUnico fd, dev_t dev, ino_t ino) noexcept
    : ruta_(std::move(ruta)),
      dir_(std::move(dir)),
      nombre_(std::move(nombre)),
      fd_(std::move(fd)),
      dev_(dev),
      ino_(ino) {}

PaqueteSellado::~PaqueteSellado() {
  if (sin_nombre_ && fd_.valid()) {
    std::thread cierre = cerrar_aparte(std::move(fd_));
    if (cierre.joinable()) cierre.detach();
  }
}

std::string PaqueteSellado::ruta_contenido() const {
  std::string propia = "/proc/self/fd/" + std::to_string(fd_.get());
  // Without /proc mounted the name is the best there is.
  return ::access(propia.c_str(), R_OK) == 0 ? propia : ruta_;
}

std::uint64_t PaqueteSellado::tamano(std::error_code& ec) const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) {
    ec.assign(errno, std::generic_category());
    return 0;
  }
  ec.clear();
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::string> PaqueteSellado::leer_inicio(std::size_t n) const {
  std::string bytes(n, '\0');
  std::size_t leidos = 0;
  while (leidos < n) {
    const ssize_t r =
        ::pread(fd_.get(), bytes.data() + leidos, n - leidos, static_cast<off_t>(leidos));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    leidos += static_cast<std::size_t>(r);
  }
  bytes.resize(leidos);
  return bytes;
}

bool PaqueteSellado::sigue_en_su_ruta() const { return nombre_es(dir_.get(), nombre_, dev_, ino_); }

std::optional<PaqueteDejado> PaqueteSellado::dejado() const {
  struct stat st {};
  if (sin_nombre_ || ::fstat(fd_.get(), &st) != 0 || !sigue_en_su_ruta()) return std::nullopt;
  return PaqueteDejado{ruta_,
                       static_cast<std::uint64_t>(st.st_size),
                       static_cast<std::uint64_t>(st.st_dev),
                       static_cast<std::uint64_t>(st.st_ino),
                       static_cast<std::int64_t>(st.st_mtim.tv_sec),
                       static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

ResultadoBorradoPaquete borrar_paquete_dejado(const PaqueteDejado& dejado) noexcept {
  auto fallo = [](int err) {
    return ResultadoBorradoPaquete{BorradoPaquete::fallo, {err, std::generic_category()}};
  };
  try {
    const std::size_t barra = dejado.ruta.rfind('/');
    const std::string carpeta = barra == std::string::npos ? "."
                                : barra == 0               ? "/"
                                                           : dejado.ruta.substr(0, barra);
    const std::string nombre =
        barra == std::string::npos ? dejado.ruta : dejado.ruta.substr(barra + 1);
    if (nombre.empty()) return {BorradoPaquete::es_otro, {}};
    DescriptorUnico dir(::open(carpeta.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
      if (errno == ENOENT || errno == ENOTDIR) return {BorradoPaquete::ya_no_estaba, {}};
      return fallo(errno);
    }
    struct stat st {};
    if (::fstatat(dir.get(), nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return {BorradoPaquete::ya_no_estaba, {}};
      return fallo(errno);
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != dejado.dispositivo ||
        static_cast<std::uint64_t>(st.st_ino) != dejado.inodo ||
        static_cast<std::uint64_t>(st.st_size) != dejado.tamano_bytes ||
        static_cast<std::int64_t>(st.st_mtim.tv_sec) != dejado.modificado_s ||
        static_cast<std::int64_t>(st.st_mtim.tv_nsec) != dejado.modificado_ns) {
      return {BorradoPaquete::es_otro, {}};
    }
    // As in PaqueteSellado::borrar(), another program could put a file under the name between
    // the check and the removal; nothing of ours does.
    if (::unlinkat(dir.get(), nombre.c_str(), 0) != 0) {
      if (errno == ENOENT) return {BorradoPaquete::ya_no_estaba, {}};
      return fallo(errno);
    }
    return {BorradoPaquete::borrado, {}};
  } catch (...) {
    return fallo(ENOMEM);
  }
}

std::error_code PaqueteSellado::borrar() {
  // Between the check and the removal another send could put its package under the name; that
  // send still holds its own bytes open, so its upload is not harmed.
  if (sigue_en_su_ruta() && ::unlinkat(dir_.get(), nombre_.c_str(), 0) != 0 && errno != ENOENT) {
    return {errno, std::generic_category()};
  }
  // The name is gone, so the blocks are freed only when the descriptor closes: not on the
  // send's path (see cerrar_aparte).
  sin_nombre_ = true;
  return {};
}

// --- PaqueteEnCurso ---

PaqueteEnCurso::PaqueteEnCurso(const std::string& ruta_paquete) : ruta_paquete_(ruta_paquete) {
  const std::size_t barra = ruta_paquete.rfind('/');
  const std::string carpeta = barra == std::string::npos ? "."
                              : barra == 0               ? "/"
                                                         : ruta_paquete.substr(0, barra);
  nombre_paquete_ = barra == std::string::npos ? ruta_paquete : ruta_paquete.substr(barra + 1);

  dir_.reset(::open(carpeta.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir_.valid()) fallar_sistema("no se pudo abrir la carpeta del paquete", errno);

  const std::string prefijo = prefijo_parcial(nombre_paquete_);
  limpiar_restos(dir_.get(), prefijo);

  for (int intento = 0; intento < kIntentos; ++intento) {
    const std::string nombre = prefijo + nueva_llave_acceso().substr(0, kLetrasAzar);
    // O_EXCL: a new file or nothing, never an existing file or the target of a link.
    DescriptorUnico fd(::openat(dir_.get(), nombre.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                                0666));
    if (!fd.valid()) {
      const int err = errno;
      if (err == EEXIST) continue;
      if (err == EROFS || err == EACCES || err == EPERM) {
        throw CarpetaSinEscritura(std::string("no se pudo crear el paquete: ") +
                                  std::strerror(err));
      }
      fallar_sistema("no se pudo crear el paquete", err);
    }
    // Locked for as long as this sealing lives. The lock is taken right after creation; a
    // cleanup of another send that slipped in between has unlinked the file, which shows as
    // no links left, and a new name is drawn.
    const bool bloqueado = ::flock(fd.get(), LOCK_EX) == 0;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fallar_sistema("no se pudo consultar el paquete", errno);
    if (bloqueado && st.st_nlink == 0) continue;
    nombre_parcial_ = nombre;
    fd_ = std::move(fd);
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    apartar_anterior();  // last: nothing after it may throw while its thread runs
    return;
  }
  throw PaqueteError("no se pudo crear el paquete: demasiados intentos");
}

PaqueteEnCurso::~PaqueteEnCurso() {
  quitar();
  if (liberador_.joinable()) liberador_.join();
}

// An old package under the name is replaced anyway; its name goes now and its blocks are freed
// while the new package is written, instead of when the new one takes the name. Nothing is
// opened for reading or writing, and a directory there is left for colocar() to report.
void PaqueteEnCurso::apartar_anterior() noexcept {
  DescriptorUnico viejo(
      ::openat(dir_.get(), nombre_paquete_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!viejo.valid() || ::fstat(viejo.get(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  if (!nombre_es(dir_.get(), nombre_paquete_, st.st_dev, st.st_ino)) return;
  if (::unlinkat(dir_.get(), nombre_paquete_.c_str(), 0) != 0) return;
  liberador_ = cerrar_aparte(std::move(viejo));
}

void PaqueteEnCurso::quitar() noexcept {
  if (nombre_parcial_.empty()) return;
  if (nombre_es(dir_.get(), nombre_parcial_, dev_, ino_)) {
    (void)::unlinkat(dir_.get(), nombre_parcial_.c_str(), 0);
  }
  nombre_parcial_.clear();
}

PaqueteSellado PaqueteEnCurso::colocar() {
  if (liberador_.joinable()) liberador_.join();
  const char* parcial = nombre_parcial_.c_str();
  const char* nombre = nombre_paquete_.c_str();
  bool colocado = false;
  // Into a free name first: replacing an existing file by rename makes ext4 write the new
  // file's data back at once (auto_da_alloc). An old package or a link under the name is
  // unlinked (never opened) and the rename tried again.
  for (int intento = 0; intento < kIntentos && !colocado; ++intento) {
    if (::renameat2(dir_.get(), parcial, dir_.get(), nombre, RENAME_NOREPLACE) == 0) {
      colocado = true;
      break;
    }
    const int err = errno;
    if (err == EINVAL || err == ENOSYS) break;  // no RENAME_NOREPLACE here: plain rename below
    if (err != EEXIST) fallar_sistema("no se pudo dar nombre al paquete", err);
    if (::unlinkat(dir_.get(), nombre, 0) != 0 && errno != ENOENT) {
      fallar_sistema("no se pudo sustituir el archivo " + nombre_paquete_, errno);
    }
  }
  if (!colocado && ::renameat(dir_.get(), parcial, dir_.get(), nombre) != 0) {
    fallar_sistema("no se pudo dar nombre al paquete", errno);
  }
  nombre_parcial_.clear();  // it is the package now
  return PaqueteSellado(ruta_paquete_, std::move(dir_), nombre_paquete_, std::move(fd_), dev_,
                        ino_);
}

}  // namespace velquin
