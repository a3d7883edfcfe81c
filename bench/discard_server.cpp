// The floor for backend_upload_bench: an HTTP server that reads each request body and throws it
// away (1 MiB reads, nothing written anywhere), then answers 200. Prints PORT=<n> when ready.
//
//   discard_server [--port 0]

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads headers up to the blank line; what was read past it is the body's start.
bool read_head(int fd, std::string& head, std::string& rest) {
  char buf[4096];
  // Keeps receiving until the blank line that ends the headers appears anywhere in what has
  // arrived so far.
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    head.append(buf, static_cast<std::size_t>(n));
    // Gives up on headers longer than 64 KiB.
    if (head.size() > 65536) return false;
  }
  // Everything after the blank line already belongs to the body, so it is handed back as rest.
  const auto end = head.find("\r\n\r\n") + 4;
  rest = head.substr(end);
  head.resize(end);
  return true;
}

unsigned long long content_length(const std::string& head) {
  // Checks each line that starts after a CRLF, case-insensitively. A missing header gives 0, which
  // means no body is read. strtoull skips the spaces after the colon.
  for (std::size_t pos = 0; (pos = head.find("\r\n", pos)) != std::string::npos;) {
    pos += 2;
    if (strncasecmp(head.c_str() + pos, "content-length:", 15) == 0) {
      return std::strtoull(head.c_str() + pos + 15, nullptr, 10);
    }
  }
  return 0;
}

void serve(int fd) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    std::string head, rest;
    if (!read_head(fd, head, rest)) break;
    // Clients that sent Expect: 100-continue wait for this reply before they send the body.
    if (head.find("100-continue") != std::string::npos) {
      const char* cont = "HTTP/1.1 100 Continue\r\n\r\n";
      if (::send(fd, cont, std::strlen(cont), MSG_NOSIGNAL) < 0) break;
    }
    unsigned long long left = content_length(head);
    // Clamped so that it cannot wrap: a length of 10 with 4 bytes already in rest leaves 6.
    left -= std::min<unsigned long long>(left, rest.size());
    while (left > 0) {
      // Never asks for more than what remains, so bytes of the next request on the same connection
      // are not swallowed.
      const ssize_t n = ::recv(fd, buf.data(), std::min<unsigned long long>(left, buf.size()), 0);
      if (n <= 0) break;
      left -= static_cast<unsigned long long>(n);
    }
    // The fixed Content-Length lets the client reuse the connection, and the loop then reads the
    // next request.
    const char* ok =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    if (::send(fd, ok, std::strlen(ok), MSG_NOSIGNAL) < 0) break;
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) port = std::atoi(argv[++i]);
  }
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port 0 lets the kernel choose a free port; getsockname then reads back the real one.
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("discard_server");
    return 1;
  }
  std::printf("PORT=%d\n", ntohs(a.sin_port));
  // The flush is needed because stdout is a pipe, which is fully buffered, and the bench waits for
  // this line.
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept(s, nullptr, nullptr);
    if (fd < 0) continue;
    // Each connection gets its own detached thread, so slow uploads never hold up accept.
    std::thread(serve, fd).detach();
  }
}
