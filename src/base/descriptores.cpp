/*
 * Closes any held descriptor before adopting the new one; -1 leaves it empty.
 */
#include "base/descriptores.h"

#include <unistd.h>

namespace velquin {

void DescriptorUnico::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace velquin
