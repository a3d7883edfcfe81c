/*
 * Implements the shared test helpers on POSIX calls and std::filesystem. Each helper holds its
 * resource for its own lifetime: a mkdtemp directory deleted on destruction, a working directory
 * restored, or file descriptor 1 pointed at an unlinked temporary file until stop() reads it back.
 * Setup failures throw std::runtime_error carrying the strerror text, while destructors swallow
 * errors instead.
 */
#include "test_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace velquin::test {
namespace fs = std::filesystem;

namespace {

// Reads errno, so it must run straight after the call that failed.
[[noreturn]] void fail_errno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Both the C++ and the C buffers are flushed so that output written before or during a capture
// lands on the right side of the redirection.
void flush_stdout() {
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace

TempDir::TempDir() {
  std::string templ = (fs::temp_directory_path() / "velquin-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place and needs a writable, NUL-terminated buffer.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) fail_errno("mkdtemp");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; make them writable so removal succeeds.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const { return (path_ / name).string(); }

ScopedChdir::ScopedChdir(const fs::path& dir) : previous_(fs::current_path()) {
  fs::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ec;
  fs::current_path(previous_, ec);
}

CaptureStdout::CaptureStdout() {
  flush_stdout();
  std::string templ = (fs::temp_directory_path() / "velquin-stdout-XXXXXX").string();
  capture_fd_ = ::mkstemp(templ.data());
  // The file is unlinked at once: it lives on only through capture_fd_ and vanishes when that
  // descriptor is closed.
  if (capture_fd_ < 0) fail_errno("mkstemp");
  ::unlink(templ.c_str());
  saved_fd_ = ::dup(STDOUT_FILENO);
  if (saved_fd_ < 0 || ::dup2(capture_fd_, STDOUT_FILENO) < 0) {
    // errno is kept aside because the close calls may overwrite it.
    const int err = errno;
    ::close(capture_fd_);
    if (saved_fd_ >= 0) ::close(saved_fd_);
    errno = err;
    fail_errno("dup2");
  }
}

CaptureStdout::~CaptureStdout() {
  if (saved_fd_ >= 0) {
    try {
      (void)stop();
    } catch (...) {
    }
  }
}

std::string CaptureStdout::stop() {
  // A second call returns the text already read.
  if (saved_fd_ < 0) return text_;
  flush_stdout();
  ::dup2(saved_fd_, STDOUT_FILENO);
  ::close(saved_fd_);
  saved_fd_ = -1;
  std::string out;
  char buf[4096];
  ::lseek(capture_fd_, 0, SEEK_SET);
  // Reads from offset 0, since the writes left the offset at the end, until end of file or an
  // error.
  for (;;) {
    const ssize_t n = ::read(capture_fd_, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(capture_fd_);
  capture_fd_ = -1;
  text_ = std::move(out);
  return text_;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close, since a failed write may surface only when the buffer is flushed.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return data;
}

std::string direccion_sin_servidor() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port asks the kernel for any free one; getsockname reads which, and closing the
  // socket leaves nothing listening there.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace velquin::test
