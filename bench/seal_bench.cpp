// Seals a file of random bytes and prints wall time, throughput and peak resident memory beside
// a plain `cp` of the same file, `age` and `openssl enc` encrypting it, each run as a child
// process on the same file system. Figures only; nothing is asserted.
//
//   seal_bench [--size-mb N] [--runs R] [--dir PATH]
//
// Defaults: 1024 MiB, 5 rounds, a fresh directory under $TMPDIR (or /tmp), removed at the end.
// Runs are paired: every round runs each contestant once in the same order (A B C A B C ...),
// with `sync` before each run, and the medians over the rounds are compared. "velquin seal"
// writes a new package; "velquin seal (replace)" runs right after it, with that package still
// in place, so it measures replacing an old package.

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/crypto_manager.h"

namespace fs = std::filesystem;

namespace {

struct Figures {
  double seconds = 0;
  double cpu_seconds = 0;  // user + system, all threads
  long max_rss_kib = 0;
  bool ok = false;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "seal_bench: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

// Runs argv as a child (stdout to /dev/null) and measures it with wait4's resource usage.
Figures run_child(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, STDOUT_FILENO);
    ::execv(args[0], args.data());
    std::fprintf(stderr, "seal_bench: cannot run %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) die("wait4");
  const auto end = std::chrono::steady_clock::now();
  Figures f;
  f.seconds = std::chrono::duration<double>(end - start).count();
  f.max_rss_kib = usage.ru_maxrss;
  const auto secs = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  f.cpu_seconds = secs(usage.ru_utime) + secs(usage.ru_stime);
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return f;
}

std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const std::string p = std::string(dir) + "/" + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

void make_random_file(const std::string& path, std::size_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) die("create " + path);
  std::vector<unsigned char> buf(std::size_t{1} << 20);
  std::size_t left = bytes;
  while (left > 0) {
    const std::size_t n = std::min(left, buf.size());
    if (RAND_bytes(buf.data(), static_cast<int>(n)) != 1) die("RAND_bytes");
    if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) die("write " + path);
    left -= n;
  }
  if (::close(fd) != 0) die("close " + path);
}

std::string age_recipient(const std::string& age_keygen, const std::string& key_file) {
  const std::string cmd = age_keygen + " -o '" + key_file + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  ::pclose(p);
  const auto at = out.find("age1");
  if (at == std::string::npos) return {};
  return out.substr(at, out.find_first_of(" \r\n", at) - at);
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
  return v[v.size() / 2];
}

int seal_only(const char* path) {
  // A fixed access key: the sealing's cost does not depend on it.
  const auto package = velquin::CryptoManager().cifrar_archivo(path, "Ab3dEf6hIj9kLm2n");
  return package ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--seal-only") == 0) return seal_only(argv[2]);

  std::size_t size_mb = 1024;
  int runs = 5;
  std::string base;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size-mb" && i + 1 < argc) {
      size_mb = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--dir" && i + 1 < argc) {
      base = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--size-mb N] [--runs R] [--dir PATH]\n", argv[0]);
      return 2;
    }
  }
  if (base.empty()) base = fs::temp_directory_path().string();
  std::string templ = base + "/seal-bench-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) die("mkdtemp in " + base);
  const fs::path dir = templ;

  const std::size_t bytes = size_mb << 20;
  const std::string input = (dir / "entrada.bin").string();
  const std::string copy = (dir / "copia.bin").string();
  const std::string package = input + ".vqn";
  const std::string age_out = (dir / "entrada.bin.age").string();
  std::printf("file: %zu MiB of random bytes in %s, %d run(s) of each\n", size_mb, dir.c_str(),
              runs);
  std::fflush(stdout);
  make_random_file(input, bytes);

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string cp = find_program("cp");
  const std::string age = find_program("age");
  const std::string age_keygen = find_program("age-keygen");
  std::string recipient;
  if (!age.empty() && !age_keygen.empty()) {
    recipient = age_recipient(age_keygen, (dir / "age-key.txt").string());
  }
  if (recipient.empty()) std::printf("age not found (install the Debian package age)\n");

  struct Contestant {
    const char* name = "";
    std::vector<std::string> argv;
    std::string output;
    std::vector<double> seconds;
    std::vector<double> cpu_seconds;
    long max_rss_kib = 0;
    bool ok = true;
  };
  std::vector<Contestant> contestants;
  const auto add = [&](const char* name, std::vector<std::string> args, const std::string& out) {
    Contestant c;
    c.name = name;
    c.argv = std::move(args);
    c.output = out;
    contestants.push_back(std::move(c));
  };
  const std::string openssl = find_program("openssl");
  const std::string openssl_out = (dir / "entrada.bin.enc").string();
  add("cp", {cp, input, copy}, copy);
  add("velquin seal", {self, "--seal-only", input}, package);
  add("seal (replace)", {self, "--seal-only", input}, "");  // the previous package stays
  if (!recipient.empty()) add("age -r", {age, "-r", recipient, "-o", age_out, input}, age_out);
  // `openssl enc` has no AEAD modes; AES-256-CTR is the same cipher core without the GHASH.
  if (!openssl.empty()) {
    add("openssl enc ctr",
        {openssl, "enc", "-aes-256-ctr", "-nosalt", "-K", std::string(64, '1'), "-iv",
         std::string(32, '2'), "-in", input, "-out", openssl_out},
        openssl_out);
  }

  // Warm the page cache once so every run reads the input from memory.
  run_child({find_program("cat").empty() ? "/bin/cat" : find_program("cat"), input});

  std::printf("load before: %s", load_average().c_str());
  for (int r = 0; r < runs; ++r) {
    for (auto& c : contestants) {
      if (!c.output.empty()) fs::remove(c.output);
      ::sync();  // start every run without someone else's dirty pages to write back
      const Figures f = run_child(c.argv);
      c.ok = c.ok && f.ok;
      c.seconds.push_back(f.seconds);
      c.cpu_seconds.push_back(f.cpu_seconds);
      c.max_rss_kib = std::max(c.max_rss_kib, f.max_rss_kib);
    }
  }
  std::error_code ec;
  const auto package_size = fs::file_size(package, ec);
  const bool package_ok = !ec && package_size == bytes + 28;

  std::printf("\n%-16s %10s %10s %16s %10s   %s\n", "", "wall s", "MB/s", "peak RSS MiB", "cpu s",
              "wall of each run (s)");
  for (const auto& c : contestants) {
    const double s = median(c.seconds);
    std::string all;
    for (double x : c.seconds) all += (all.empty() ? "" : " ") + std::to_string(x).substr(0, 5);
    std::printf("%-16s %10.3f %10.1f %16.1f %10.3f   %s%s\n", c.name, s, bytes / 1e6 / s,
                c.max_rss_kib / 1024.0, median(c.cpu_seconds), all.c_str(),
                c.ok ? "" : "  (FAILED)");
  }
  std::printf("load after:  %s", load_average().c_str());
  const double cp_s = median(contestants[0].seconds);
  const double seal_s = median(contestants[1].seconds);
  // The host's speed drifts from one minute to the next, so each round's own ratio is printed
  // beside the ratio of the medians.
  std::vector<double> paired;
  for (std::size_t r = 0; r < contestants[0].seconds.size(); ++r) {
    paired.push_back(contestants[1].seconds[r] / contestants[0].seconds[r]);
  }
  std::printf(
      "\nsealing / cp:            %.2fx (ratio of medians), %.2fx (median of paired ratios; "
      "target at most 1.3x)\n",
      seal_s / cp_s, median(paired));
  std::printf("sealing (replace) / cp:  %.2fx\n", median(contestants[2].seconds) / cp_s);
  for (std::size_t i = 3; i < contestants.size(); ++i) {
    std::printf("sealing / %-16s %.2fx (target below 1x)\n", contestants[i].name,
                seal_s / median(contestants[i].seconds));
  }
  std::printf("sealing peak RSS: %.1f MiB (target at most 16 MiB)\n",
              std::max(contestants[1].max_rss_kib, contestants[2].max_rss_kib) / 1024.0);
  std::printf("package size: %s\n", package_ok ? "file + 28 bytes, as expected" : "WRONG");

  fs::remove_all(dir, ec);
  return package_ok && contestants[1].ok ? 0 : 1;
}
