#pragma once

// Lets a test running as root meet permission bits as any user does.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace velquin::test {

// Lowers CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from this thread's effective set while it
// lives, so that root obeys permission bits as any user does. Capabilities belong to a thread
// (the one that builds this, and threads it starts meanwhile): the window's thread, where a
// pick is examined, is this one in the GUI tests.
class SinSaltarPermisos {
 public:
  SinSaltarPermisos() {
    cabecera_.version = _LINUX_CAPABILITY_VERSION_3;
    cabecera_.pid = 0;
    if (::syscall(SYS_capget, &cabecera_, antes_) != 0) return;
    __user_cap_data_struct ahora[2];
    std::memcpy(ahora, antes_, sizeof ahora);
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      ahora[cap / 32].effective &= ~(1u << (cap % 32));
    }
    activo_ = ::syscall(SYS_capset, &cabecera_, ahora) == 0;
  }
  ~SinSaltarPermisos() {
    if (activo_) (void)::syscall(SYS_capset, &cabecera_, antes_);
  }
  SinSaltarPermisos(const SinSaltarPermisos&) = delete;
  SinSaltarPermisos& operator=(const SinSaltarPermisos&) = delete;
  [[nodiscard]] bool activo() const noexcept { return activo_; }

 private:
  __user_cap_header_struct cabecera_{};
  __user_cap_data_struct antes_[2]{};
  bool activo_ = false;
};

}  // namespace velquin::test
