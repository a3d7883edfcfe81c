#pragma once

// Owners of what the C library hands out to be closed: a file descriptor and a `FILE*`.

#include <cstdio>
#include <memory>

namespace velquin {

// A descriptor closed on destruction. One thread at a time; moved between threads freely.
class DescriptorUnico {
 public:
  DescriptorUnico() noexcept = default;
  explicit DescriptorUnico(int fd) noexcept : fd_(fd) {}
  ~DescriptorUnico() { reset(); }
  DescriptorUnico(DescriptorUnico&& other) noexcept : fd_(other.release()) {}
  DescriptorUnico& operator=(DescriptorUnico&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  DescriptorUnico(const DescriptorUnico&) = delete;
  DescriptorUnico& operator=(const DescriptorUnico&) = delete;

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

struct CierreArchivo {
  void operator()(std::FILE* archivo) const noexcept { std::fclose(archivo); }
};
// A stream closed on destruction. Where a failed close must be noticed (a file just written),
// close it with std::fclose(a.release()) and look at the result.
using ArchivoUnico = std::unique_ptr<std::FILE, CierreArchivo>;

}  // namespace velquin
