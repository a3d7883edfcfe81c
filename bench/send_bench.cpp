// Whole send of a large file to the local backend over loopback, beside its two big parts done
// alone: sealing the file, and a plain `curl` upload of the same package to the same server.
//
//   send_bench [--size-mb N]   (default 1024)
//
// Every measured step runs in a process of its own (this program re-executed, or curl), so
// each peak memory figure is that step's alone; the backend runs in a separate process too.
// Prints figures; checks nothing.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "controllers/app_controller.h"
#include "core/crypto_manager.h"
#include "core/secure_random.h"
#include "local_backend.h"
#include "services/supabase_service.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kProjectKey = "send-bench-project-key";
constexpr const char* kEmail = "bench@example.com";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident set of this process so far, in KiB (VmHWM survives nothing but this image).
long own_peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

long own_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// A file of pseudo-random bytes, written in pieces.
void make_input(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  std::uint64_t left = bytes;
  while (left > 0) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const std::uint64_t n = std::min<std::uint64_t>(left, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
  if (!out) throw std::runtime_error("cannot write the input file");
}

struct Run {
  int exit_code = -1;
  double wall_s = 0;
  long max_rss_kib = 0;  // from the kernel's accounting at exit
  std::string out;
};

// Runs argv with `input` on its stdin; collects stdout, wall time and peak memory.
Run run_process(const std::vector<std::string>& argv, const std::string& input,
                const std::vector<std::pair<std::string, std::string>>& env = {}) {
  int in_pipe[2];
  int out_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) throw std::runtime_error("pipe");
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::perror("exec");
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  write_all(in_pipe[1], input);
  ::close(in_pipe[1]);
  Run run;
  run.out = read_all(out_pipe[0]);
  ::close(out_pipe[0]);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.wall_s = seconds_since(start);
  run.max_rss_kib = usage.ru_maxrss;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string field(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  }
  return {};
}

// ---- child modes -------------------------------------------------------------------------

int child_seal(const std::string& input) {
  velquin::CryptoManager crypto;
  const std::string key = velquin::nueva_llave_acceso();
  const auto start = Clock::now();
  const auto package = crypto.cifrar_archivo(input, key);
  const double t = seconds_since(start);
  if (!package) return 1;
  std::cout << "package=" << *package << "\nseconds=" << t << "\npeak_kib=" << own_peak_kib()
            << "\n";
  return 0;
}

int child_send(const std::string& input, const std::string& workdir) {
  // The session arrives on stdin, so it never appears in an argument list or a file.
  velquin::Sesion sesion;
  std::getline(std::cin, sesion.access_token);
  std::getline(std::cin, sesion.refresh_token);
  std::string expires;
  std::getline(std::cin, expires);
  sesion.expires_at = std::strtoll(expires.c_str(), nullptr, 10);
  fs::current_path(workdir);  // the history file goes here
  velquin::AppController controller(sesion);
  const auto start = Clock::now();
  std::optional<Clock::time_point> upload_start;
  std::optional<Clock::time_point> upload_end;
  const auto result =
      controller.enviar_archivo(input, 24, [&](std::uint64_t sent, std::uint64_t total) {
        if (sent > 0 && !upload_start) upload_start = Clock::now();
        if (total > 0 && sent == total && !upload_end) upload_end = Clock::now();
      });
  const double t = seconds_since(start);
  const auto since = [&](std::optional<Clock::time_point> p) {
    return p ? std::chrono::duration<double>(*p - start).count() : -1.0;
  };
  if (!result) {
    std::cerr << "send failed: " << result.detalle << "\n";
    return 1;
  }
  std::cout << "id=" << result.datos->id_paquete << "\nseconds=" << t
            << "\nupload_start=" << since(upload_start) << "\nupload_end=" << since(upload_end)
            << "\npeak_kib=" << own_peak_kib() << "\n";
  return 0;
}

// Serves until stdin closes. Prints the address and a fresh session for the bench user.
int child_backend(const std::string& data_dir) {
  velquin::backend::Options options;
  options.data_dir = data_dir;
  options.project_key = kProjectKey;
  options.pbkdf2_iterations = 1000;
  options.jwt_expiry_seconds = 3600;
  options.file_size_limit = std::int64_t{64} << 30;
  velquin::backend::LocalBackend server(options);
  server.start();
  server.create_user(kEmail, "bench-password-123");
  const auto tokens = server.sign_in(kEmail, "bench-password-123");
  std::cout << "url=" << server.url() << "\naccess=" << tokens.access_token
            << "\nrefresh=" << tokens.refresh_token << "\nexpires=" << tokens.expires_at
            << "\nready=1\n"
            << std::flush;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.stop();
  std::cout << "server_peak_kib=" << own_peak_kib() << "\n" << std::flush;
  return 0;
}

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

void print_row(const char* what, double seconds, long peak_kib, double mib) {
  std::printf("%-34s %9.2f s %9.1f MiB/s", what, seconds, mib / seconds);
  if (peak_kib > 0) std::printf("   peak %7.1f MiB", static_cast<double>(peak_kib) / 1024.0);
  std::printf("\n");
}

// ---- resumable against single request -----------------------------------------------------

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Uploads the package once through the service, either in one request or through the
// resumable endpoint, and prints the wall time of the upload alone.
int child_upload(const std::string& package, const std::string& mode) {
  velquin::Sesion sesion;
  std::getline(std::cin, sesion.access_token);
  std::getline(std::cin, sesion.refresh_token);
  std::string expires;
  std::getline(std::cin, expires);
  sesion.expires_at = std::strtoll(expires.c_str(), nullptr, 10);
  velquin::AjustesSupabase ajustes = velquin::AjustesSupabase::leer_ajustes();
  if (mode == "single") ajustes.umbral_reanudable = std::numeric_limits<std::uint64_t>::max();
  velquin::SupabaseService service(ajustes, sesion);
  const std::string id = velquin::nuevo_uuid_v4();
  const auto start = Clock::now();
  if (!service.subir_archivo_cifrado(id, package)) {
    std::cerr << "upload failed: " << service.ultimo_error() << "\n";
    return 1;
  }
  const double t = seconds_since(start);
  (void)service.borrar_archivo(id);  // the runs would otherwise fill the disk
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  const double cpu = static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                     static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
  std::cout << "seconds=" << t << "\npeak_kib=" << own_peak_kib() << "\ncpu=" << cpu
            << "\nswitches=" << self.ru_nvcsw << "\n";
  return 0;
}

// Paired runs of the same package, the order alternating, dirty pages written out before each;
// prints the medians and their ratio.
bool compare_uploads(const std::string& self, const std::string& package, const std::string& url,
                     const std::string& session_lines, double mib, int pairs) {
  struct Figures {
    std::vector<double> seconds, cpu, switches;
    long peak_kib = 0;
  };
  Figures single, resumable;
  for (int i = 0; i < pairs; ++i) {
    const auto order =
        i % 2 ? std::array{"resumable", "single"} : std::array{"single", "resumable"};
    for (const char* mode : order) {
      ::sync();
      const Run r = run_process({self, "--child-upload", package, mode}, session_lines,
                                {{"SUPABASE_URL", url}, {"SUPABASE_KEY", kProjectKey}});
      if (r.exit_code != 0) {
        std::fprintf(stderr, "the %s upload failed\n", mode);
        return false;
      }
      Figures& f = std::strcmp(mode, "single") == 0 ? single : resumable;
      f.seconds.push_back(std::stod(field(r.out, "seconds")));
      f.cpu.push_back(std::stod(field(r.out, "cpu")));
      f.switches.push_back(std::stod(field(r.out, "switches")));
      f.peak_kib = std::max(f.peak_kib, std::strtol(field(r.out, "peak_kib").c_str(), nullptr, 10));
    }
  }
  std::printf("upload of the sealed package by the service, %d paired runs (medians):\n", pairs);
  for (const auto& [name, f] : {std::pair<const char*, const Figures&>{"  single request", single},
                                {"  resumable, 6 MiB chunks", resumable}}) {
    print_row(name, median(f.seconds), f.peak_kib, mib);
    std::printf("%-34s client CPU %.2f s, %.0f voluntary context switches\n", "", median(f.cpu),
                median(f.switches));
  }
  const double ratio = median(resumable.seconds) / median(single.seconds);
  std::printf("  resumable / single = %.3f (target <= 1.05: %s)\n", ratio,
              ratio <= 1.05 ? "met" : "missed");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc >= 3 && std::strcmp(argv[1], "--child-seal") == 0) return child_seal(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "--child-send") == 0) return child_send(argv[2], argv[3]);
  if (argc >= 3 && std::strcmp(argv[1], "--child-backend") == 0) return child_backend(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "--child-upload") == 0)
    return child_upload(argv[2], argv[3]);

  std::uint64_t size_mb = 1024;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--size-mb") == 0 && i + 1 < argc) {
      size_mb = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: %s [--size-mb N]\n", argv[0]);
      return 2;
    }
  }
  if (size_mb == 0) size_mb = 1;
  const std::uint64_t bytes = size_mb << 20;
  const double mib = static_cast<double>(bytes) / (1 << 20);

  char tmpl[] = "/tmp/velquin-send-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path root = tmpl;
  fs::create_directories(root / "backend");
  fs::create_directories(root / "work");
  const fs::path input = root / "input.bin";
  make_input(input, bytes);
  const std::string self = self_path();

  // The backend: a separate process, fed through a pipe that closes to stop it.
  int to_backend[2];
  int from_backend[2];
  if (::pipe(to_backend) != 0 || ::pipe(from_backend) != 0) return 1;
  const pid_t backend = ::fork();
  if (backend == 0) {
    ::dup2(to_backend[0], 0);
    ::dup2(from_backend[1], 1);
    ::close(to_backend[1]);
    ::close(from_backend[0]);
    ::execl(self.c_str(), self.c_str(), "--child-backend", (root / "backend").c_str(), nullptr);
    ::_exit(127);
  }
  ::close(to_backend[0]);
  ::close(from_backend[1]);
  std::string hello;
  {
    char c;
    while (::read(from_backend[0], &c, 1) == 1) {
      hello += c;
      if (hello.find("ready=1\n") != std::string::npos) break;
    }
  }
  const std::string url = field(hello, "url");
  const std::string access = field(hello, "access");
  const std::string refresh = field(hello, "refresh");
  const std::string expires = field(hello, "expires");
  if (url.empty() || access.empty()) {
    std::fprintf(stderr, "the backend did not start\n");
    return 1;
  }

  std::printf("send_bench: %llu MiB file, backend %s (separate process), parent RSS %.1f MiB\n",
              static_cast<unsigned long long>(size_mb), url.c_str(),
              static_cast<double>(own_rss_kib()) / 1024.0);

  // 1. Sealing alone.
  const Run seal = run_process({self, "--child-seal", input.string()}, "");
  const std::string package = field(seal.out, "package");
  if (seal.exit_code != 0 || package.empty()) {
    std::fprintf(stderr, "sealing failed\n");
    return 1;
  }
  const double seal_s = std::stod(field(seal.out, "seconds"));

  // 2. A plain curl upload of that package, the same request the service makes. Headers come
  //    on stdin so that the token is not in curl's argument list.
  const std::string object = velquin::nuevo_uuid_v4();
  const std::string headers =
      std::string("apikey: ") + kProjectKey + "\nAuthorization: Bearer " + access +
      "\nContent-Type: application/octet-stream\nx-upsert: false\nExpect:\n";
  const Run curl =
      run_process({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-H", "@-", "-X", "POST",
                   "-T", package, url + "/storage/v1/object/archivos-cifrados/" + object},
                  headers);
  if (curl.exit_code != 0 || curl.out != "200") {
    std::fprintf(stderr, "curl upload failed (exit %d, status %s)\n", curl.exit_code,
                 curl.out.c_str());
    return 1;
  }
  // 2b. The service's own upload of that package, in one request against the resumable endpoint.
  if (!compare_uploads(self, package, url, access + "\n" + refresh + "\n" + expires + "\n", mib,
                       3)) {
    return 1;
  }
  fs::remove(package);

  // 3. The whole send through the controller.
  const Run send = run_process({self, "--child-send", input.string(), (root / "work").string()},
                               access + "\n" + refresh + "\n" + expires + "\n",
                               {{"SUPABASE_URL", url}, {"SUPABASE_KEY", kProjectKey}});
  if (send.exit_code != 0) {
    std::fprintf(stderr, "the send failed\n");
    return 1;
  }
  const double send_s = std::stod(field(send.out, "seconds"));
  const long send_peak = std::strtol(field(send.out, "peak_kib").c_str(), nullptr, 10);

  ::close(to_backend[1]);  // stops the backend
  const std::string bye = read_all(from_backend[0]);
  ::close(from_backend[0]);
  int status = 0;
  ::waitpid(backend, &status, 0);

  print_row("sealing alone", seal_s, std::strtol(field(seal.out, "peak_kib").c_str(), nullptr, 10),
            mib);
  print_row("curl upload of the package", curl.wall_s, curl.max_rss_kib, mib);
  print_row("sum of the two", seal_s + curl.wall_s, 0, mib);
  print_row("whole send (AppController)", send_s, send_peak, mib);
  std::printf("whole send process: wall %.2f s, kernel peak RSS %.1f MiB\n", send.wall_s,
              static_cast<double>(send.max_rss_kib) / 1024.0);
  std::printf("  inside the send: upload from %.2f s to %.2f s (the first and last bytes out)\n",
              std::stod(field(send.out, "upload_start")), std::stod(field(send.out, "upload_end")));
  if (const auto server_peak = field(bye, "server_peak_kib"); !server_peak.empty()) {
    std::printf("backend process peak RSS %.1f MiB\n", std::stod(server_peak) / 1024.0);
  }
  const double ratio = send_s / (seal_s + curl.wall_s);
  std::printf("send / (seal + curl) = %.3f (target <= 1.3: %s)\n", ratio,
              ratio <= 1.3 ? "met" : "missed");
  std::printf("send peak memory %.1f MiB (target < 64 MiB: %s)\n",
              static_cast<double>(send_peak) / 1024.0, send_peak < 64 * 1024 ? "met" : "missed");

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
