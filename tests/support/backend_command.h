#pragma once

// The velquin-backend program as a child process, and a raw TCP connection to it, for tests
// that send what no HTTP library would and watch the process itself (alive, memory).
//
//   velquin::test::BackendCommand server;                  // fresh data directory, free port
//   velquin::test::RawConnection c(server.port());
//   c.send("GET /auth/v1/health HTTP/1.1\r\nHost: x\r\napikey: " + server.key() + "\r\n\r\n");
//   EXPECT_TRUE(server.alive());

#include "test_util.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace velquin::test {

// A plain TCP connection to 127.0.0.1:port.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  [[nodiscard]] int fd() const { return fd_; }
  // False once the peer stops taking bytes.
  bool send(const std::string& bytes);
  // Everything the peer sends until it closes, or `quiet` passes without a byte, or (when
  // `replies` > 0) that many whole replies have arrived.
  std::string receive(std::chrono::milliseconds quiet = std::chrono::seconds(10), int replies = 1);

 private:
  int fd_ = -1;
};

// How many complete HTTP replies (head plus Content-Length body) the bytes hold.
[[nodiscard]] int count_replies(const std::string& bytes);
// The status of the first reply, or 0.
[[nodiscard]] int status_of(const std::string& reply);
// "METHOD path HTTP/1.1", Host and the given header lines, and the blank line.
[[nodiscard]] std::string request_head(const std::string& method, const std::string& path,
                                       const std::vector<std::string>& headers);

class BackendCommand {
 public:
  // Starts build/.../backend/velquin-backend on a free loopback port with key "hostile-key".
  // ok() is false when the program is missing or did not start.
  BackendCommand();
  ~BackendCommand();  // SIGKILL if still running
  BackendCommand(const BackendCommand&) = delete;
  BackendCommand& operator=(const BackendCommand&) = delete;

  [[nodiscard]] static std::filesystem::path program();
  [[nodiscard]] bool ok() const { return port_ > 0; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] const std::string& key() const { return key_; }
  [[nodiscard]] std::filesystem::path data_dir() const { return dir_.path() / "data"; }
  // Everything the program has written to its standard output so far.
  [[nodiscard]] std::filesystem::path stdout_file() const { return dir_.path() / "out.log"; }
  // Still running (not exited, not killed by a signal)?
  [[nodiscard]] bool alive();
  // How it ended: "exit N", "signal N", or "running".
  [[nodiscard]] std::string how_it_ended();
  // Resident memory now (VmRSS) and at its peak (VmHWM), in KiB; -1 once gone.
  [[nodiscard]] long rss_kib() const;
  [[nodiscard]] long peak_rss_kib() const;
  // SIGTERM, then waits (bounded) for the exit code; -1 when it did not exit in time.
  int terminate(std::chrono::seconds bound = std::chrono::seconds(10));

 private:
  TempDir dir_;
  std::string key_ = "hostile-key";
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = 0;
  bool reaped_ = false;
};

}  // namespace velquin::test
