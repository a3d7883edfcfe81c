// The connections under the library's requests: finding a request's socket, breaking it,
// and shutting all of them when the backend stops.

#include "backend_internal.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace velquin::backend {
namespace {

int peer_port(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
  return -1;
}

// The local and peer ports of a connected socket; nothing for any other descriptor.
std::optional<std::pair<int, int>> socket_ports(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  sockaddr_storage local{}, peer{};
  socklen_t llen = sizeof local, plen = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) != 0) return std::nullopt;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) return std::nullopt;
  return std::pair{peer_port(local), peer_port(peer)};
}

// Every connected socket of this process with its local and peer ports.
template <typename F>
void for_each_connected_socket(F&& f) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  std::vector<int> fds;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    fds.push_back(std::atoi(e->d_name));
  }
  ::closedir(dir);
  for (int fd : fds) {
    const auto ports = socket_ports(fd);
    if (ports && f(fd, ports->first, ports->second)) return;
  }
}

// The socket this thread found last. The library serves all requests of a connection on one
// thread, so the chunks of an upload find theirs without going through every descriptor of the
// process again (a dozen system calls and more with every open connection).
thread_local int tl_last_socket = -1;

}  // namespace

int connection_fd(const httplib::Request& req) {
  if (tl_last_socket >= 0) {
    const auto ports = socket_ports(tl_last_socket);
    if (ports && ports->first == req.local_port && ports->second == req.remote_port) {
      return tl_last_socket;
    }
  }
  int found = -1;
  for_each_connected_socket([&](int fd, int local_port, int peer) {
    if (local_port != req.local_port || peer != req.remote_port) return false;
    found = fd;
    return true;
  });
  tl_last_socket = found;
  return found;
}

void drop_connection(const httplib::Request& req) {
  if (const int fd = connection_fd(req); fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

int LocalBackend::Impl::upload_socket(const httplib::Request&) const {
  return -1;  // bodies come through the transport, never straight from a socket
}

void LocalBackend::Impl::shut_connections() const {
  for_each_connected_socket([this](int fd, int local_port, int) {
    if (local_port == bound_port) ::shutdown(fd, SHUT_RDWR);
    return false;
  });
}

}  // namespace velquin::backend
