#pragma once

// A read-only tmpfs mounted at an existing folder and holding one file, unmounted when the
// object goes. Mounting needs privilege: where it is refused, montado() is false and the folder
// stays as it was, so that callers can skip that case.

#include "test_util.h"

#include <sys/mount.h>

#include <string>
#include <string_view>

namespace velquin::test {

class TmpfsSoloLectura {
 public:
  TmpfsSoloLectura(std::string carpeta, const std::string& nombre, std::string_view bytes)
      : carpeta_(std::move(carpeta)) {
    montado_ = ::mount("tmpfs", carpeta_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") == 0;
    desmontar_ = montado_;
    if (!montado_) return;
    write_file(carpeta_ + "/" + nombre, bytes);
    montado_ = ::mount("tmpfs", carpeta_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  ~TmpfsSoloLectura() {
    if (desmontar_) ::umount2(carpeta_.c_str(), MNT_DETACH);
  }
  TmpfsSoloLectura(const TmpfsSoloLectura&) = delete;
  TmpfsSoloLectura& operator=(const TmpfsSoloLectura&) = delete;

  // Whether the folder now is a read-only file system holding the file.
  [[nodiscard]] bool montado() const { return montado_; }

 private:
  std::string carpeta_;
  bool montado_ = false;
  bool desmontar_ = false;
};

}  // namespace velquin::test
