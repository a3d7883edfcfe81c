#include "services/archivo_privado.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace velquin {
namespace {

// Narrows an open file's mode to its owner's permissions when it is this user's regular file.
void restringir(int fd, const std::string& ruta) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return;
  if ((info.st_mode & 077) == 0) return;
  if (::fchmod(fd, info.st_mode & 0700) != 0) {
    std::cout << "Aviso: no se han podido restringir los permisos de " << ruta << ": "
              << std::strerror(errno) << std::endl;
  }
}

}  // namespace

void asegurar_archivo_privado(const std::string& ruta) {
  // O_NONBLOCK: a FIFO under that name must not hang the program here.
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0) return;
  restringir(fd, ruta);
  ::close(fd);
  for (const char* sufijo : {"-journal", "-wal", "-shm"}) {
    const std::string lateral = ruta + sufijo;
    const int f =
        ::open(lateral.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (f < 0) continue;
    restringir(f, lateral);
    ::close(f);
  }
}

}  // namespace velquin
