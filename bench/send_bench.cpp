// Whole send of a large file to the local backend over loopback, beside its two big parts done
// alone: sealing the file, and a plain `curl` upload of the same package to the same server.
//
//   send_bench [--size-mb N] [--runs R] [--uploads-only]   (default 1024 MiB, 5 rounds)
//
// --uploads-only runs only the comparison of the service's two ways of uploading.
//
// Every measured step runs in a process of its own (this program re-executed, or curl), so
// each peak memory figure is that step's alone; the backend runs in a separate process too.
// Runs are paired: each round runs sealing, curl, the send with an old package in place (the
// replace case) and the send of a new package, with `sync` before each; medians over the rounds
// are compared. A last send runs under strace to time the package's deletion and the history
// commit inside it. Prints figures; checks nothing.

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

#include "base/secure_random.h"
#include "controllers/app_controller.h"
#include "core/crypto_manager.h"
#include "local_backend.h"
#include "services/supabase_service.h"
#include "sesion_stdin.h"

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
  const velquin::Sesion sesion = velquin::bench::leer_sesion();
  fs::current_path(workdir);  // the history file goes here
  velquin::AppController controller(sesion);
  const auto start = Clock::now();
  std::optional<Clock::time_point> upload_start;
  std::optional<Clock::time_point> upload_end;
  const auto result = controller.enviar_archivo(input, 24, [&](const velquin::AvanceSubida& a) {
    const std::uint64_t sent = a.enviados;
    const std::uint64_t total = a.total;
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

// The first line of /proc/loadavg: the machine is shared, so every figure comes with its load.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line + "\n";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const std::string p = std::string(dir) + "/" + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

// The backend keeps every uploaded object; between rounds they only fill the disk.
void clear_objects(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.is_regular_file(ec)) fs::remove(e.path(), ec);
  }
}

// Prints the slowest traced call of each kind from an `strace -T` log: unlink is the package's
// deletion, fsync/fdatasync the history file's commit.
void print_traced_steps(const fs::path& trace) {
  std::ifstream in(trace);
  std::string line;
  double unlink_max = -1, sync_max = -1, sync_sum = 0;
  int syncs = 0;
  while (std::getline(in, line)) {
    const auto lt = line.rfind('<');
    if (lt == std::string::npos || line.back() != '>') continue;
    const double t = std::strtod(line.c_str() + lt + 1, nullptr);
    if (line.find("unlink") != std::string::npos && line.find(".vqn") != std::string::npos) {
      unlink_max = std::max(unlink_max, t);
    } else if (line.find("sync(") != std::string::npos) {
      sync_max = std::max(sync_max, t);
      sync_sum += t;
      ++syncs;
    }
  }
  std::printf(
      "inside one send (strace -T): package deletion %.1f ms; history commit: %d "
      "fsync/fdatasync, %.1f ms in all, slowest %.1f ms (target: each step <= 50 ms)\n",
      unlink_max * 1e3, syncs, sync_sum * 1e3, sync_max * 1e3);
}

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

void print_row(const char* what, double seconds, long peak_kib, double mib) {
  std::printf("%-34s %9.2f s %9.1f MiB/s", what, seconds, mib / seconds);
  if (peak_kib > 0) std::printf("   peak %7.1f MiB", static_cast<double>(peak_kib) / 1024.0);
  std::printf("\n");
}

// ---- resumable against single request -----------------------------------------------------

// Uploads the package once through the service, either in one request or through the
// resumable endpoint, and prints the wall time of the upload alone.
int child_upload(const std::string& package, const std::string& mode) {
  const velquin::Sesion sesion = velquin::bench::leer_sesion();
  velquin::AjustesSupabase ajustes = velquin::AjustesSupabase::leer_ajustes();
  if (mode == "single") ajustes.umbral_reanudable = std::numeric_limits<std::uint64_t>::max();
  velquin::SupabaseService service(ajustes, sesion);
  const std::string id = velquin::nuevo_uuid_v4();
  const auto start = Clock::now();
  if (const auto subida = service.subir_archivo_cifrado(id, package); !subida) {
    std::cerr << "upload failed: " << subida.detalle << "\n";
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
  // Each pair ran back to back, so its own ratio is the least disturbed by the host's state
  // drifting between pairs; the runs are printed so the spread can be seen.
  std::vector<double> paired;
  std::printf("  each pair (single s, resumable s, ratio):");
  for (std::size_t i = 0; i < single.seconds.size(); ++i) {
    paired.push_back(resumable.seconds[i] / single.seconds[i]);
    std::printf("%s %.3f %.3f %.2f", i ? "," : "", single.seconds[i], resumable.seconds[i],
                paired.back());
  }
  std::printf("\n");
  const double ratio = median(resumable.seconds) / median(single.seconds);
  const double paired_ratio = median(paired);
  std::printf(
      "  resumable / single = %.3f (ratio of medians), %.3f (median of paired ratios; "
      "target <= 1.05: %s)\n",
      ratio, paired_ratio, paired_ratio <= 1.05 ? "met" : "missed");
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
  int runs = 5;
  bool uploads_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--size-mb") == 0 && i + 1 < argc) {
      size_mb = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--uploads-only") == 0) {
      uploads_only = true;
    } else {
      std::fprintf(stderr, "usage: %s [--size-mb N] [--runs R] [--uploads-only]\n", argv[0]);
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

  const std::string headers =
      std::string("apikey: ") + kProjectKey + "\nAuthorization: Bearer " + access +
      "\nContent-Type: application/octet-stream\nx-upsert: false\nExpect:\n";
  const std::vector<std::pair<std::string, std::string>> send_env = {{"SUPABASE_URL", url},
                                                                     {"SUPABASE_KEY", kProjectKey}};
  const std::string session_lines = access + "\n" + refresh + "\n" + expires + "\n";
  const std::vector<std::string> send_argv = {self, "--child-send", input.string(),
                                              (root / "work").string()};
  const fs::path package = input.string() + ".vqn";
  std::printf("load before: %s", load_average().c_str());

  std::vector<double> seal_s, curl_s, replace_s, send_s, tail_s;
  long seal_peak = 0, curl_peak = 0, send_peak = 0;
  for (int round = 0; round < (uploads_only ? 0 : runs); ++round) {
    // 1. Sealing alone.
    fs::remove(package);
    ::sync();
    const Run seal = run_process({self, "--child-seal", input.string()}, "");
    if (seal.exit_code != 0 || field(seal.out, "package").empty()) {
      std::fprintf(stderr, "sealing failed\n");
      return 1;
    }
    // 2. A plain curl upload of that package, the same request the service makes. Headers come
    //    on stdin so that the token is not in curl's argument list.
    ::sync();
    const Run curl =
        run_process({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-H", "@-", "-X",
                     "POST", "-T", package.string(),
                     url + "/storage/v1/object/archivos-cifrados/" + velquin::nuevo_uuid_v4()},
                    headers);
    if (curl.exit_code != 0 || curl.out != "200") {
      std::fprintf(stderr, "curl upload failed (exit %d, status %s)\n", curl.exit_code,
                   curl.out.c_str());
      return 1;
    }
    // Every step's output goes before the next step. Memory this VM has not touched for a
    // while is slow to write into (1 GiB written with dd into a new file: 2.0 s while the last
    // one is kept, 0.36 s right after it was deleted), so a step that came after more kept
    // output than its partner would pay for that, not for its own work.
    clear_objects(root / "backend" / "objects");
    // 3. The whole send with the sealed package of step 1 still in place: the replace case.
    ::sync();
    const Run replace = run_process(send_argv, session_lines, send_env);
    // 4. The whole send of a new package.
    clear_objects(root / "backend" / "objects");
    fs::remove(package);
    ::sync();
    const Run send = run_process(send_argv, session_lines, send_env);
    if (replace.exit_code != 0 || send.exit_code != 0) {
      std::fprintf(stderr, "the send failed\n");
      return 1;
    }
    seal_s.push_back(seal.wall_s);
    curl_s.push_back(curl.wall_s);
    replace_s.push_back(replace.wall_s);
    send_s.push_back(send.wall_s);
    tail_s.push_back(std::stod(field(send.out, "seconds")) -
                     std::stod(field(send.out, "upload_end")));
    seal_peak = std::max(seal_peak, seal.max_rss_kib);
    curl_peak = std::max(curl_peak, curl.max_rss_kib);
    send_peak = std::max({send_peak, send.max_rss_kib, replace.max_rss_kib});
    std::printf(
        "round %d: seal %.2f s + curl %.2f s = %.2f s | send %.2f s (inside: upload %s-%s s, "
        "done %s s) | send (replace) %.2f s (inside: upload %s-%s s, done %s s)\n",
        round + 1, seal.wall_s, curl.wall_s, seal.wall_s + curl.wall_s, send.wall_s,
        field(send.out, "upload_start").substr(0, 4).c_str(),
        field(send.out, "upload_end").substr(0, 4).c_str(),
        field(send.out, "seconds").substr(0, 4).c_str(), replace.wall_s,
        field(replace.out, "upload_start").substr(0, 4).c_str(),
        field(replace.out, "upload_end").substr(0, 4).c_str(),
        field(replace.out, "seconds").substr(0, 4).c_str());
    std::fflush(stdout);
    clear_objects(root / "backend" / "objects");
  }
  std::printf("load after:  %s", load_average().c_str());

  std::vector<double> sums;
  for (std::size_t i = 0; i < seal_s.size(); ++i) sums.push_back(seal_s[i] + curl_s[i]);
  if (!uploads_only) {
    std::printf("\nmedians of %d rounds (each step a process of its own, wall time):\n", runs);
    print_row("sealing alone", median(seal_s), seal_peak, mib);
    print_row("curl -T upload of the package", median(curl_s), curl_peak, mib);
    print_row("sealing + curl (paired sums)", median(sums), 0, mib);
    print_row("whole send, new package", median(send_s), send_peak, mib);
    print_row("whole send, replace case", median(replace_s), 0, mib);
    std::printf("after the last byte went up: median %.3f s (row, history, sample, deletion)\n",
                median(tail_s));
    const double ratio = median(send_s) / median(sums);
    std::printf("send / (seal + curl) = %.3f (target <= 1.0: %s)\n", ratio,
                ratio <= 1.0 ? "met" : "missed");
    std::printf("send (replace) / (seal + curl) = %.3f\n", median(replace_s) / median(sums));
    std::printf("send peak memory %.1f MiB\n", static_cast<double>(send_peak) / 1024.0);
  }

  // 4b. The service's own upload of one sealed package, in one request and resumable.
  fs::remove(package);
  ::sync();
  if (run_process({self, "--child-seal", input.string()}, "").exit_code != 0 ||
      !compare_uploads(self, package.string(), url, session_lines, mib, runs)) {
    return 1;
  }

  // 5. One more send under strace: how long the package's deletion and the history file's
  //    commit take inside it (only those calls are traced, through a seccomp filter).
  fs::remove(package);
  ::sync();
  if (uploads_only) {
    // only the comparison above was asked for
  } else if (const std::string strace = find_program("strace"); !strace.empty()) {
    const fs::path trace = root / "strace.txt";
    std::vector<std::string> argv = {
        strace, "-f",           "-T", "--seccomp-bpf",
        "-o",   trace.string(), "-e", "trace=unlink,unlinkat,fsync,fdatasync"};
    argv.insert(argv.end(), send_argv.begin(), send_argv.end());
    const Run traced = run_process(argv, session_lines, send_env);
    if (traced.exit_code == 0) print_traced_steps(trace);
  } else {
    std::printf("strace not found: steps inside the send not timed\n");
  }

  ::close(to_backend[1]);  // stops the backend
  const std::string bye = read_all(from_backend[0]);
  ::close(from_backend[0]);
  int status = 0;
  ::waitpid(backend, &status, 0);

  if (const auto server_peak = field(bye, "server_peak_kib"); !server_peak.empty()) {
    std::printf("backend process peak RSS %.1f MiB\n", std::stod(server_peak) / 1024.0);
  }

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
