/*
 * Runs the backend program as a forked child for tests and talks to it over raw loopback TCP.
 * BackendCommand forks and execs the program on port 0, sends its standard output into a log file
 * in its temporary directory, and rereads that log until the SUPABASE_URL line reveals the chosen
 * port. alive() reaps the child without blocking and keeps its wait status, which how_it_ended()
 * and terminate() then read. RawConnection sends and receives bytes, and count_replies() splits
 * received bytes into complete HTTP replies so receive() can stop early.
 */
#include "backend_command.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace velquin::test {

RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // connect is tried only when the socket was created; on failure fd_ becomes -1, so ok() is false
  // and send and receive do nothing.
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(const std::string& bytes) {
  std::size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer show up as n <= 0 instead of raising SIGPIPE in the test
    // process; partial sends repeat from `done`.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return fd_ >= 0;
}

std::string RawConnection::receive(std::chrono::milliseconds quiet, int replies) {
  std::string out;
  char buf[65536];
  while (fd_ >= 0) {
    pollfd p{fd_, POLLIN, 0};
    // The `quiet` timeout restarts after every chunk, so it bounds a gap between bytes, not the
    // total time; a timeout (0) or an error ends the read.
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The whole buffer is recounted after each chunk; with `replies` 0, only a close or a quiet
    // gap ends the loop.
    if (replies > 0 && count_replies(out) >= replies) break;
  }
  return out;
}

int count_replies(const std::string& s) {
  int n = 0;
  std::size_t pos = 0;
  for (;;) {
    // Each pass frames one reply starting at `pos`; a head without a terminating blank line is not
    // counted.
    const auto end = s.find("\r\n\r\n", pos);
    if (end == std::string::npos) return n;
    std::size_t length = 0;
    // Header names compared without case up to the end of this head.
    for (std::size_t line = s.find("\r\n", pos); line != std::string::npos && line < end;
         line = s.find("\r\n", line + 2)) {
      static const std::string kName = "content-length:";
      std::string name = s.substr(line + 2, kName.size());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // stoul skips the spaces after the colon, so "Content-Length: 2" gives 2; a head without
      // this header has a body length of 0.
      if (name == kName) length = std::stoul(s.substr(line + 2 + kName.size()));
    }
    // For "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", the reply is complete only once the
    // buffer holds 2 bytes past end + 4; a shorter body is left uncounted.
    if (s.size() < end + 4 + length) return n;
    ++n;
    pos = end + 4 + length;
  }
}

int status_of(const std::string& reply) {
  // Characters 9 to 11 hold the code, so "HTTP/1.1 404 Not Found" gives 404; any other start gives
  // 0.
  return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(reply.substr(9, 3)) : 0;
}

std::string request_head(const std::string& method, const std::string& path,
                         const std::vector<std::string>& headers) {
  std::string h = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& line : headers) h += line + "\r\n";
  return h + "\r\n";
}

std::filesystem::path BackendCommand::program() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Two levels up from the running test binary, so build/tests/x resolves to
  // build/backend/velquin-backend.
  return self.parent_path().parent_path() / "backend" / "velquin-backend";
}

BackendCommand::BackendCommand() {
  const std::string prog = program().string();
  // Returning here leaves pid_ at -1 and port_ at 0, so ok() and alive() are both false.
  if (!std::filesystem::exists(prog)) return;
  const std::string data = data_dir().string();
  const std::string log = dir_.file("out.log");
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only standard output goes to the log; standard error stays with the test process.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) ::dup2(out, 1);
    ::execl(prog.c_str(), prog.c_str(), "--port", "0", "--data-dir", data.c_str(), "--key",
            key_.c_str(), static_cast<char*>(nullptr));
    // std::_Exit ends a child whose exec failed without running the parent's destructors or exit
    // handlers.
    std::_Exit(127);
  }
  if (pid_ < 0) return;
  // The program prints its address once it accepts connections.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Stops once the port is found, when the child has exited (alive() reaps it), or after 30
  // seconds; the log is reopened on each pass.
  while (port_ == 0 && alive() && std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);) {
      if (l.rfind("SUPABASE_URL=", 0) == 0) port_ = std::stoi(l.substr(l.rfind(':') + 1));
    }
    // poll with no descriptors serves as a 10 ms sleep.
    if (port_ == 0) ::poll(nullptr, 0, 10);
  }
}

BackendCommand::~BackendCommand() {
  // The blocking waitpid collects the killed child so that it does not remain a zombie.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
}

bool BackendCommand::alive() {
  if (pid_ <= 0 || reaped_) return false;
  // Once reaped, status_ keeps the final status and the pid is never waited on again.
  if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

std::string BackendCommand::how_it_ended() {
  if (alive()) return "running";
  if (WIFSIGNALED(status_)) return "signal " + std::to_string(WTERMSIG(status_));
  return "exit " + std::to_string(WEXITSTATUS(status_));
}

namespace {
long status_field_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string want = std::string(field) + ":";
  for (std::string l; std::getline(in, l);) {
    // For "VmRSS:   12345 kB", stol skips the spaces and gives 12345; -1 comes back when the file
    // is gone or the field is absent.
    if (l.rfind(want, 0) == 0) return std::stol(l.substr(want.size()));
  }
  return -1;
}
}  // namespace

long BackendCommand::rss_kib() const { return status_field_kib(pid_, "VmRSS"); }
long BackendCommand::peak_rss_kib() const { return status_field_kib(pid_, "VmHWM"); }

int BackendCommand::terminate(std::chrono::seconds bound) {
  if (!alive()) return -1;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (alive() && std::chrono::steady_clock::now() < deadline) ::poll(nullptr, 0, 5);
  if (!reaped_) return -1;
  // An end by signal also gives -1.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

}  // namespace velquin::test
