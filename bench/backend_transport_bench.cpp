// What hostile connections do to the local backend's transport: one connection sending a head
// that never ends (memory), 64 slow-drip connections and 2000 idle ones (how long a normal
// request from another client then waits), and pipelined requests (how many get a reply).
// Each scenario runs against a fresh velquin-backend child process on loopback, is bounded in
// time and stops by itself; the figures are printed, nothing is asserted.
//
//   backend_transport_bench [--server path/to/velquin-backend] [--idle 2000] [--drip 64]

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Given to each child as --key and sent as the apikey header on every request.
const std::string kKey = "velquin-bench-key";

[[noreturn]] void die(const std::string& what) {
  std::cerr << "backend_transport_bench: " << what << "\n";
  std::exit(1);
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Lines in /proc/<pid>/status read like "VmRSS:    12345 kB"; stol skips the spaces and stops at "
// kB", giving 12345. Returns -1 when the field is absent, as for a process that is gone.
long status_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string want = std::string(field) + ":";
  for (std::string l; std::getline(in, l);) {
    if (l.rfind(want, 0) == 0) return std::stol(l.substr(want.size()));
  }
  return -1;
}

// A backend child in its own temporary directory, listening on a port the kernel picks; the
// destructor kills it and removes the directory, so each scenario starts from empty data.
struct Server {
  pid_t pid = -1;
  int port = 0;
  fs::path dir;

  explicit Server(const fs::path& program) {
    std::string templ = (fs::temp_directory_path() / "velquin-transport-XXXXXX").string();
    if (!::mkdtemp(templ.data())) die("mkdtemp");
    dir = templ;
    const std::string log = (dir / "out.log").string();
    const std::string data = (dir / "data").string();
    pid = ::fork();
    // The child sends its stdout to the log so the parent can read the address from it; _Exit(127)
    // ends a child whose execl failed without running the parent's cleanup in the copy.
    if (pid == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::execl(program.c_str(), program.c_str(), "--port", "0", "--data-dir", data.c_str(), "--key",
              kKey.c_str(), static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    const auto t0 = Clock::now();
    while (port == 0 && seconds_since(t0) < 30) {
      std::ifstream in(log);
      for (std::string l; std::getline(in, l);) {
        if (l.rfind("SUPABASE_URL=", 0) == 0) port = std::stoi(l.substr(l.rfind(':') + 1));
      }
      if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (port == 0) die(program.string() + " did not start");
  }
  // SIGKILL, then waitpid to reap the child; remove_all takes an error_code so a failed removal
  // does not throw from the destructor.
  ~Server() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  bool alive() const { return ::waitpid(pid, nullptr, WNOHANG) == 0; }
  long rss() const { return status_kib(pid, "VmRSS"); }
  long peak() const { return status_kib(pid, "VmHWM"); }
};

// With nonblocking set, connect usually returns EINPROGRESS and the descriptor is handed back
// unconnected; the caller polls for POLLOUT to learn when it is done.
int connect_to(int port, bool nonblocking = false) {
  const int fd =
      ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Seconds until a GET /auth/v1/health from a new client is answered; negative if not within
// `bound` seconds.
double probe(int port, int bound) {
  // A new client each time, so every probe opens its own connection and waits like a newcomer. A
  // failure comes back as the negated elapsed time, keeping both the outcome and the wait in one
  // double.
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(bound, 0);
  c.set_read_timeout(bound, 0);
  c.set_write_timeout(bound, 0);
  const auto t0 = Clock::now();
  auto r = c.Get("/auth/v1/health", {{"apikey", kKey}});
  const double s = seconds_since(t0);
  return r && r->status == 200 ? s : -s;
}

std::string fmt_probe(double s) {
  char buf[64];
  if (s >= 0)
    std::snprintf(buf, sizeof buf, "%.3f s", s);
  else
    std::snprintf(buf, sizeof buf, "no answer (gave up after %.1f s)", -s);
  return buf;
}

// Signs up a fixed account; this works once per Server, as each child starts with an empty data
// directory.
std::string token_for(int port) {
  httplib::Client c("127.0.0.1", port);
  auto r =
      c.Post("/auth/v1/signup", {{"apikey", kKey}},
             R"({"email":"bench@example.com","password":"bench-password"})", "application/json");
  if (!r || r->status != 200) die("sign-up failed");
  return nlohmann::json::parse(r->body)["access_token"].get<std::string>();
}

// ---------------------------------------------------------------------------------------------

void memory_scenarios(const fs::path& program) {
  std::cout << "\n== one connection, a head that never ends (64 MiB at most, 60 s at most)\n";
  struct Case {
    const char* what;
    std::string start;
    std::string block;  // repeated
  };
  // One MiB with no line break keeps the request line or a header line open; the filler headers
  // are complete lines but never followed by the blank line that ends a head.
  const std::string block_line(1 << 20, 'a');
  std::string block_headers;
  while (block_headers.size() < (1u << 20)) block_headers += "X-Filler: abcdefghijklmnop\r\n";
  const std::vector<Case> cases = {
      {"request line", "GET /", block_line},
      {"header line", "GET / HTTP/1.1\r\nX-Long: ", block_line},
      {"headers without the blank line", "GET / HTTP/1.1\r\n", block_headers},
  };
  for (const auto& k : cases) {
    Server s(program);
    const long idle = s.rss();
    const int fd = connect_to(s.port);
    // With a 5 s send timeout, send fails once the server stops reading, and the loop ends there
    // instead of blocking.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::size_t sent = 0;
    const auto t0 = Clock::now();
    bool open = ::send(fd, k.start.data(), k.start.size(), MSG_NOSIGNAL) > 0;
    while (open && sent < (64u << 20) && seconds_since(t0) < 60) {
      const ssize_t n = ::send(fd, k.block.data(), k.block.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // Read before closing so the high-water mark covers the sending phase; it also includes
    // whatever the child used at start-up.
    const long peak = s.peak();
    ::close(fd);
    // Gives the server half a second to drop the connection before the RSS after close is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf(
        "  %-32s sent %6.1f MiB in %5.1f s; RSS idle %ld KiB, peak %ld KiB (+%.1f MiB), "
        "after close %ld KiB; %s\n",
        k.what, sent / 1048576.0, seconds_since(t0), idle, peak, (peak - idle) / 1024.0, s.rss(),
        s.alive() ? "alive" : "DEAD");
  }
}

void drip_scenarios(const fs::path& program, int count) {
  std::cout << "\n== " << count
            << " slow-drip connections, probes from another client (5 s bound)\n";
  struct Case {
    const char* what;
    bool needs_token;
    int every_ms;
  };
  const std::vector<Case> cases = {
      {"a head byte every 2 s", false, 2000},
      {"a JSON body byte every 2 s", false, 2000},
      {"an upload byte every 10 s", true, 10000},
  };
  // The case index chooses the head: case 0 sends nothing up front and drips the head itself, and
  // the others send a whole head with Content-Length 1000 and then drip the body.
  for (std::size_t ci = 0; ci < cases.size(); ++ci) {
    const Case& k = cases[ci];
    Server s(program);
    const std::string token = k.needs_token ? token_for(s.port) : "";
    std::string head;
    if (ci == 0) {
      // 4000 header bytes at one byte every 2 s are far more than the 24 s run can send, so this
      // head never completes.
      head = "POST /auth/v1/signup HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + kKey +
             "\r\nX-Slow: " + std::string(4000, 'a') + "\r\n\r\n";
    } else if (ci == 1) {
      head = "POST /auth/v1/signup HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + kKey +
             "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n";
    } else {
      head =
          "POST /storage/v1/object/archivos-cifrados/slow HTTP/1.1\r\nHost: 127.0.0.1\r\n"
          "apikey: " +
          kKey + "\r\nAuthorization: Bearer " + token + "\r\nContent-Length: 1000\r\n\r\n";
    }
    std::vector<int> fds;
    std::vector<std::size_t> pos;
    for (int i = 0; i < count; ++i) {
      const int fd = connect_to(s.port);
      if (fd < 0) continue;
      // Sent in full right away, so only the body is left to drip.
      if (ci > 0) ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      fds.push_back(fd);
      pos.push_back(0);
    }
    std::vector<double> probes;
    const auto t0 = Clock::now();
    auto next_drip = t0;
    auto next_probe = t0 + std::chrono::seconds(1);
    while (seconds_since(t0) < 24) {
      if (Clock::now() >= next_drip) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
          // Clamping to size-3 would keep resending that byte and never send the last two bytes of
          // the head, should a run ever get that far.
          const char byte = ci == 0 ? head[std::min(pos[i], head.size() - 3)] : '1';
          ::send(fds[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          ++pos[i];
        }
        // Steps from the previous drip time rather than from now, so after a probe that took up to
        // 5 s the overdue drips go out on the following passes.
        next_drip += std::chrono::milliseconds(k.every_ms);
      }
      if (Clock::now() >= next_probe) {
        probes.push_back(probe(s.port, 5));
        // Counted from the end of the probe, so a probe that gives up after 5 s is not followed at
        // once by another.
        next_probe = Clock::now() + std::chrono::seconds(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int answered = 0;
    double worst = 0;
    for (double p : probes) {
      if (p >= 0) ++answered;
      worst = std::max(worst, std::abs(p));
    }
    std::printf("  %-28s %d of %zu probes answered within 5 s; slowest %s\n", k.what, answered,
                probes.size(),
                fmt_probe(probes.empty() ? 0
                                         : *std::max_element(probes.begin(), probes.end(),
                                                             [](double a, double b) {
                                                               // A failure ranks as 1e9 plus its wait, e.g. -5.0
                                                               // becomes 1e9+5, so any failure counts as slower
                                                               // than any answer and max_element picks it.
                                                               return (a < 0 ? 1e9 - a : a) <
                                                                      (b < 0 ? 1e9 - b : b);
                                                             }))
                    .c_str());
    for (int fd : fds) ::close(fd);
  }
}

void idle_scenario(const fs::path& program, int count) {
  std::cout << "\n== " << count << " idle connections\n";
  Server s(program);
  const auto t0 = Clock::now();
  std::vector<int> fds;
  // Opening stops after 120 s in all. Each connect gets up to 10 s to complete, and its descriptor
  // is kept even if the poll timed out.
  for (int i = 0; i < count && seconds_since(t0) < 120; ++i) {
    const int fd = connect_to(s.port, true);
    if (fd < 0) continue;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 10000);
    fds.push_back(fd);
  }
  const double open_s = seconds_since(t0);
  // A 30 s bound here, as the server may still be taking in the idle connections when the probe
  // starts.
  const double first = probe(s.port, 30);
  std::printf("  opened %zu in %.2f s; a normal request then: %s\n", fds.size(), open_s,
              fmt_probe(first).c_str());
  for (int fd : fds) ::close(fd);
}

// Counts the status lines in the stream; the scan restarts one byte past each match, and a reply
// body containing the same text would count as well.
int count_replies(const std::string& s) {
  int n = 0;
  for (std::size_t p = s.find("HTTP/1.1 "); p != std::string::npos;
       p = s.find("HTTP/1.1 ", p + 1)) {
    ++n;
  }
  return n;
}

void pipelining_scenario(const fs::path& program) {
  std::cout << "\n== pipelined requests (all written at once on one connection)\n";
  // For 2 and 5, sign-ups with distinct addresses (p0@…, p1@…) so each one creates a new account
  // and carries a body; for 100, bodiless GETs.
  for (int n : {2, 5, 100}) {
    Server s(program);
    std::string all;
    for (int i = 0; i < n; ++i) {
      if (n <= 5) {
        const std::string body =
            R"({"email":"p)" + std::to_string(i) + R"(@example.com","password":"bench-password"})";
        all +=
            "POST /auth/v1/signup HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + kKey +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
      } else {
        all += "GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + kKey + "\r\n\r\n";
      }
    }
    const int fd = connect_to(s.port);
    ::send(fd, all.data(), all.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[65536];
    const auto t0 = Clock::now();
    // Reads until n replies are in, 10 s have passed, 2 s go by with no data, or the server
    // closes.
    while (count_replies(got) < n && seconds_since(t0) < 10) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fd);
    std::printf("  %3d %-8s in one write: %d replies\n", n, n <= 5 ? "sign-ups" : "GETs",
                count_replies(got));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  // By default the server is looked for beside this program's directory: a bench at
  // build/bench/backend_transport_bench looks for build/backend/velquin-backend.
  fs::path server = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "backend" /
                    "velquin-backend";
  int idle = 2000, drip = 64;
  // Options come in pairs; a last option with no value is ignored, and a non-numeric count gives 0
  // through atoi.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--server")
      server = argv[i + 1];
    else if (a == "--idle")
      idle = std::atoi(argv[i + 1]);
    else if (a == "--drip")
      drip = std::atoi(argv[i + 1]);
    else
      die("unknown option " + a);
  }
  if (!fs::exists(server)) die("no server at " + server.string());
  ::signal(SIGPIPE, SIG_IGN);
  // Raises the soft limit on open descriptors to the hard limit, so that thousands of idle sockets
  // can be opened.
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
  std::cout << "server: " << server << "\n";
  memory_scenarios(server);
  drip_scenarios(server, drip);
  idle_scenario(server, idle);
  pipelining_scenario(server);
  return 0;
}
