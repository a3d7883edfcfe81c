// Streams large uploads with `curl -T` into the local backend and, as the floor, into
// discard_server (which reads each body and throws it away), in paired runs (floor, backend,
// floor, backend, ...) with `sync` before each, and prints the medians, their ratio, the
// server's peak memory and the machine's load. Both servers run as child processes.
//
//   backend_upload_bench [--size-mb 1024] [--runs 5] [--server path/to/velquin-backend]
//                        [--discard path/to/discard_server] [--keep]

#include "base/secure_random.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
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
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kTargetMiB = 64.0;

// Prints the message with the program's prefix and ends the process at once with status 1, so no
// cleanup after it runs.
[[noreturn]] void die(const std::string& what) {
  std::cerr << "backend_upload_bench: " << what << "\n";
  std::exit(1);
}

// Reads the /proc/self/exe link to find where this binary lives. On error the path comes back
// empty, and the defaults built from it become relative paths.
fs::path self_dir() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

// Looks in a backend folder beside the bench folder: a binary at build/bench/backend_upload_bench
// gives build/backend/velquin-backend.
fs::path default_server() { return self_dir().parent_path() / "backend" / "velquin-backend"; }
fs::path default_discard() { return self_dir() / "discard_server"; }

// Returns the first three fields of /proc/loadavg, the 1, 5 and 15 minute load averages, joined by
// spaces.
std::string loadavg() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Takes its vector by value so that sorting leaves the caller's order alone. An even count
// averages the two middle values: {4,1,3,2} sorts to 1 2 3 4 and gives (2+3)/2 = 2.5. Callers only
// pass vectors with at least one entry, because runs must be positive.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// pid is the server itself; drainer is the forked reader of its stdout. Both must be reaped when
// the bench ends.
struct Child {
  pid_t pid = -1;
  pid_t drainer = -1;
};

// Runs a server whose standard output announces it with a line starting `prefix`; returns the
// rest of that line and keeps draining its output so that it never blocks.
Child start_child(const std::vector<std::string>& args, const std::string& prefix,
                  std::string& announced) {
  int out_pipe[2];
  if (::pipe(out_pipe) != 0) die("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  // In the child, stdout is pointed at the pipe's write end, while stderr stays on the terminal.
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // Reached only if execv fails. _Exit skips stdio flushing and atexit handlers inherited from
    // the parent. The pipe then closes, so the parent sees EOF.
    std::_Exit(127);
  }
  ::close(out_pipe[1]);
  std::FILE* out = ::fdopen(out_pipe[0], "r");
  char line[4096];
  // Lines before the announcement are dropped. The loop stops at the first matching line or at
  // EOF.
  while (announced.empty() && std::fgets(line, sizeof line, out)) {
    std::string l(line);
    // rfind with position 0 only tests whether the line starts with prefix.
    if (l.rfind(prefix, 0) == 0) {
      announced = l.substr(prefix.size());
      // Strips the line ending, so "PORT=41234\n" with prefix "PORT=" leaves "41234".
      while (!announced.empty() && (announced.back() == '\n' || announced.back() == '\r')) {
        announced.pop_back();
      }
    }
  }
  if (announced.empty()) die(args[0] + " did not start");
  // The drainer inherits the FILE* and whatever it has already buffered. It reads until the server
  // closes stdout, so the server's later output never fills the pipe and blocks it.
  const pid_t drainer = ::fork();
  if (drainer == 0) {
    while (std::fgets(line, sizeof line, out)) {
    }
    std::_Exit(0);
  }
  // Closes only the parent's copy; the drainer still holds the read end open.
  std::fclose(out);
  return Child{pid, drainer};
}

// CPU seconds (user + system) the process has used so far.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The process name sits in parentheses and may itself contain spaces or ')'. Searching from the
  // last ')' keeps the field count right.
  const auto close = text.rfind(')');
  // An unreadable stat file, for example from a process that has gone, counts as 0 s.
  if (close == std::string::npos) return 0;
  // Skipping ") " starts the stream at the state field, field 3 of the stat line.
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  double utime = 0, stime = 0;
  // Fields 14 and 15 are user and system time in clock ticks.
  fields >> utime >> stime;
  // For example, 250 ticks at 100 ticks per second gives 2.5 s.
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Runs the command, returns its wall time; `output` gets what it printed.
double timed(const std::string& command, std::string& output) {
  ::sync();
  // The clock starts after sync, so flushing earlier writes is not counted. Starting the shell and
  // curl is counted.
  const auto t0 = std::chrono::steady_clock::now();
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) die("cannot run " + command);
  char line[4096];
  output.clear();
  while (std::fgets(line, sizeof line, p)) output += line;
  ::pclose(p);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Fills the payload from one random 1 MiB block, rewritten to the file again and again.
void write_file(const fs::path& path, std::uint64_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) die("cannot create " + path.string());
  std::vector<unsigned char> block = velquin::bytes_aleatorios(1 << 20);
  for (std::uint64_t left = size; left > 0;) {
    // A short last write handles sizes that are not whole blocks. Here size is always whole MiB.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    if (std::fwrite(block.data(), 1, n, f) != n) die("cannot write " + path.string());
    block[0] = static_cast<unsigned char>(block[0] + 1);  // no two blocks alike
    left -= n;
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size_mb = 1024;
  int runs = 5;
  fs::path server = default_server();
  fs::path discard = default_discard();
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A flag that needs a value only matches when a value follows it; otherwise it falls through
    // to the usage message.
    if (a == "--size-mb" && i + 1 < argc)
      size_mb = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--runs" && i + 1 < argc)
      runs = std::atoi(argv[++i]);
    else if (a == "--server" && i + 1 < argc)
      server = argv[++i];
    else if (a == "--discard" && i + 1 < argc)
      discard = argv[++i];
    else if (a == "--keep")
      keep = true;
    else {
      std::cerr << "usage: backend_upload_bench [--size-mb N] [--runs N] [--server PATH] "
                   "[--discard PATH] [--keep]\n";
      return 2;
    }
  }
  // strtoull and atoi both return 0 for text that is not a number, so bad values end here too.
  if (size_mb == 0 || runs <= 0) die("--size-mb and --runs must be positive");
  if (!fs::exists(server)) die("no server program at " + server.string() + " (use --server)");
  if (!fs::exists(discard)) die("no discard server at " + discard.string() + " (use --discard)");

  // mkdtemp replaces the XXXXXX in the string in place, which is why templ must be a writable
  // std::string.
  std::string templ = (fs::temp_directory_path() / "velquin-bench-XXXXXX").string();
  if (!::mkdtemp(templ.data())) die("cannot create a temporary directory");
  const fs::path dir = templ;
  const fs::path payload = dir / "payload.bin";
  // For example, 1024 MiB becomes 1073741824 bytes.
  const std::uint64_t size = size_mb * 1024 * 1024;
  std::cout << "writing a " << size_mb << " MiB file..." << std::endl;
  write_file(payload, size);
  const std::string load_before = loadavg();

  const std::string key = "velquin-bench-key";
  std::string url, discard_port;
  // Port 0 lets the backend choose its own port, and the URL it prints is used for every request.
  // Its data directory inside the scratch folder is what the stored-size check reads later.
  const Child backend = start_child({server.string(), "--host", "127.0.0.1", "--port", "0",
                                     "--data-dir", (dir / "data").string(), "--key", key},
                                    "SUPABASE_URL=", url);
  const Child floor = start_child({discard.string(), "--port", "0"}, "PORT=", discard_port);

  // A user to upload as.
  httplib::Client client(url);
  auto signup = client.Post(
      "/auth/v1/signup", {{"apikey", key}},
      nlohmann::json{{"email", "bench@example.com"}, {"password", "bench-password"}}.dump(),
      "application/json");
  // Only an HTTP 200 response with a JSON access_token lets the bench go on.
  if (!signup || signup->status != 200) die("sign-up failed");
  const std::string token = nlohmann::json::parse(signup->body)["access_token"].get<std::string>();

  // Headers go through a private file so that the token is not on a command line.
  const fs::path headers = dir / "headers.txt";
  {
    const int fd = ::open(headers.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The empty Expect header stops curl from waiting for a 100 Continue before it sends the body.
    const std::string text = "apikey: " + key + "\nAuthorization: Bearer " + token +
                             "\nContent-Type: application/octet-stream\nx-upsert: false\nExpect:\n";
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      die("cannot write the header file");
    }
    ::close(fd);
  }
  // -w '%{http_code}' makes curl print only the status code, which becomes the status string
  // compared with "200". -X POST replaces the PUT that -T implies. The trailing space is there so
  // a URL can be appended.
  const std::string curl = "curl -sS -o /dev/null -w '%{http_code}' -X POST -H @" +
                           headers.string() + " -T " + payload.string() + " ";

  std::vector<double> floor_s, backend_s, floor_cpu, backend_cpu;
  bool all_ok = true;
  for (int run = 0; run < runs; ++run) {
    std::string status;
    // Server CPU time is measured as the difference across one upload.
    double cpu0 = cpu_seconds(floor.pid);
    floor_s.push_back(timed(curl + "http://127.0.0.1:" + discard_port + "/discard", status));
    floor_cpu.push_back(cpu_seconds(floor.pid) - cpu0);
    all_ok = all_ok && status == "200";
    // Each run uploads under a fresh random name.
    const std::string object = velquin::nuevo_uuid_v4();
    cpu0 = cpu_seconds(backend.pid);
    backend_s.push_back(
        timed(curl + url + "/storage/v1/object/archivos-cifrados/" + object, status));
    backend_cpu.push_back(cpu_seconds(backend.pid) - cpu0);
    std::uint64_t stored = 0;
    // Adds up every file in the objects folder. Because each run's object is deleted before the
    // next, a match with size means this upload was stored whole.
    for (const auto& e : fs::directory_iterator(dir / "data" / "objects")) stored += e.file_size();
    const bool ok = status == "200" && stored == size;
    all_ok = all_ok && ok;
    std::printf(
        "run %d: discard %.2f s (server CPU %.2f s), backend %.2f s (server CPU %.2f s)"
        " HTTP %s, %s; load %s\n",
        run + 1, floor_s.back(), floor_cpu.back(), backend_s.back(), backend_cpu.back(),
        status.c_str(), ok ? "stored whole" : "NOT stored whole", loadavg().c_str());
    // Only one object at a time on disk.
    auto del = client.Delete("/storage/v1/object/archivos-cifrados/" + object,
                             {{"apikey", key}, {"Authorization", "Bearer " + token}});
    // Any failed delete stops the bench, so a leftover object can never distort the next size
    // check.
    if (!del || del->status != 200) die("cannot remove the uploaded object");
  }

  ::kill(backend.pid, SIGTERM);
  ::kill(floor.pid, SIGTERM);
  int wstatus = 0;
  rusage usage{};
  ::wait4(backend.pid, &wstatus, 0, &usage);
  ::waitpid(floor.pid, nullptr, 0);
  ::waitpid(backend.drainer, nullptr, 0);
  ::waitpid(floor.drainer, nullptr, 0);
  const double peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  std::vector<double> ratios;
  // Each ratio compares the two halves of the same round, so drift in machine speed between rounds
  // cancels out.
  for (std::size_t i = 0; i < floor_s.size(); ++i) ratios.push_back(backend_s[i] / floor_s[i]);

  const double f = median(floor_s), b = median(backend_s);
  std::printf(
      "upload size:          %llu MiB, %d paired runs (discard, backend), sync before each\n",
      static_cast<unsigned long long>(size_mb), runs);
  std::printf("load average:         %s before, %s after\n", load_before.c_str(),
              loadavg().c_str());
  // Throughput is size_mb divided by the median seconds: 1024 MiB in 4 s prints 256 MiB/s.
  std::printf("curl -T to discard:   median %.2f s (%.0f MiB/s)\n", f,
              static_cast<double>(size_mb) / f);
  std::printf("curl -T to backend:   median %.2f s (%.0f MiB/s)\n", b,
              static_cast<double>(size_mb) / b);
  std::printf("server CPU per upload: discard median %.2f s, backend median %.2f s\n",
              median(floor_cpu), median(backend_cpu));
  std::printf("backend / discard:    %.2f (median of pair ratios %.2f; target <= 1.5: %s)\n", b / f,
              median(ratios), median(ratios) <= 1.5 ? "met" : "NOT met");
  std::printf("server peak RSS:      %.1f MiB (target < %.0f MiB: %s)\n", peak_mib, kTargetMiB,
              peak_mib < kTargetMiB ? "met" : "NOT met");
  // Clean means the backend answered SIGTERM by exiting with status 0; death by the signal itself
  // counts as NOT clean.
  std::printf("server exit:          %s\n",
              WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0 ? "clean" : "NOT clean");

  if (!keep) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  } else {
    std::cout << "kept " << dir << "\n";
  }
  // Exits 1 if any upload, to either server, got a status other than 200, or any backend upload
  // was not stored whole.
  return all_ok ? 0 : 1;
}
