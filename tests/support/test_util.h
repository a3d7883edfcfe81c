#pragma once

// Small helpers shared by the test programs: a temporary directory that removes itself, a scoped
// change of the working directory, capture of standard output, and whole-file read and write.

#include <filesystem>
#include <string>
#include <string_view>

namespace velquin::test {

// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  // path() / name, as a string.
  [[nodiscard]] std::string file(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// Changes the working directory for its lifetime and restores the previous one afterwards.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::filesystem::path& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::filesystem::path previous_;
};

// Redirects file descriptor 1 (so std::cout, printf and child writes alike) into a temporary
// file until stop() or destruction. stop() returns everything written meanwhile.
class CaptureStdout {
 public:
  CaptureStdout();
  ~CaptureStdout();
  CaptureStdout(const CaptureStdout&) = delete;
  CaptureStdout& operator=(const CaptureStdout&) = delete;

  std::string stop();

 private:
  int saved_fd_ = -1;
  int capture_fd_ = -1;
  std::string text_;
};

// http://127.0.0.1:<port>, a loopback port on which nothing listens (just bound and let go).
[[nodiscard]] std::string direccion_sin_servidor();

// Creates or truncates the file and writes the bytes; throws std::runtime_error on failure.
void write_file(const std::string& path, std::string_view bytes);
// The whole file as bytes; throws std::runtime_error when it cannot be read.
[[nodiscard]] std::string read_file(const std::string& path);

}  // namespace velquin::test
