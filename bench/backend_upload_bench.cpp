// Streams one large upload into the local backend and prints the wall time and the server's
// peak memory. The server runs as a child process (its own ru_maxrss); the upload is made by
// the curl command, which streams the file from disk.
//
//   backend_upload_bench [--size-mb 1024] [--server path/to/velquin-backend] [--keep]

#include "core/secure_random.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kTargetMiB = 64.0;

[[noreturn]] void die(const std::string& what) {
  std::cerr << "backend_upload_bench: " << what << "\n";
  std::exit(1);
}

fs::path default_server() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return self.parent_path().parent_path() / "backend" / "velquin-backend";
}

void write_file(const fs::path& path, std::uint64_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) die("cannot create " + path.string());
  std::vector<unsigned char> block = velquin::bytes_aleatorios(1 << 20);
  for (std::uint64_t left = size; left > 0;) {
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
  fs::path server = default_server();
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size-mb" && i + 1 < argc)
      size_mb = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--server" && i + 1 < argc)
      server = argv[++i];
    else if (a == "--keep")
      keep = true;
    else {
      std::cerr << "usage: backend_upload_bench [--size-mb N] [--server PATH] [--keep]\n";
      return 2;
    }
  }
  if (size_mb == 0) die("--size-mb must be positive");
  if (!fs::exists(server)) die("no server program at " + server.string() + " (use --server)");

  std::string templ = (fs::temp_directory_path() / "velquin-bench-XXXXXX").string();
  if (!::mkdtemp(templ.data())) die("cannot create a temporary directory");
  const fs::path dir = templ;
  const fs::path payload = dir / "payload.bin";
  const std::uint64_t size = size_mb * 1024 * 1024;
  std::cout << "writing a " << size_mb << " MiB file..." << std::endl;
  write_file(payload, size);

  // Start the server and read its address from the start line.
  int out_pipe[2];
  if (::pipe(out_pipe) != 0) die("pipe");
  const std::string key = "velquin-bench-key";
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    const std::string data = (dir / "data").string();
    ::execl(server.c_str(), server.c_str(), "--host", "127.0.0.1", "--port", "0", "--data-dir",
            data.c_str(), "--key", key.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(out_pipe[1]);
  std::FILE* server_out = ::fdopen(out_pipe[0], "r");
  std::string url;
  char line[4096];
  while (url.empty() && std::fgets(line, sizeof line, server_out)) {
    std::string l(line);
    if (l.rfind("SUPABASE_URL=", 0) == 0) {
      url = l.substr(13);
      while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
    }
  }
  if (url.empty()) die("the server did not print its address");
  // Keep draining its log so that it never blocks on a full pipe.
  std::FILE* drained = server_out;
  const pid_t drainer = ::fork();
  if (drainer == 0) {
    while (std::fgets(line, sizeof line, drained)) {
    }
    std::_Exit(0);
  }
  std::fclose(server_out);

  // A user to upload as.
  httplib::Client client(url);
  auto signup = client.Post(
      "/auth/v1/signup", {{"apikey", key}},
      nlohmann::json{{"email", "bench@example.com"}, {"password", "bench-password"}}.dump(),
      "application/json");
  if (!signup || signup->status != 200) die("sign-up failed");
  const std::string token = nlohmann::json::parse(signup->body)["access_token"].get<std::string>();

  // Headers go through a private file so that the token is not on a command line.
  const fs::path headers = dir / "headers.txt";
  {
    const int fd = ::open(headers.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string text = "apikey: " + key + "\nAuthorization: Bearer " + token +
                             "\nContent-Type: application/octet-stream\nx-upsert: false\nExpect:\n";
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      die("cannot write the header file");
    }
    ::close(fd);
  }
  const std::string object = velquin::nuevo_uuid_v4();
  const std::string target = url + "/storage/v1/object/archivos-cifrados/" + object;
  const std::string command = "curl -sS -o /dev/null -w '%{http_code}' -X POST -H @" +
                              headers.string() + " -T " + payload.string() + " " + target;

  std::cout << "uploading with curl to " << url << " ..." << std::endl;
  const auto t0 = std::chrono::steady_clock::now();
  std::FILE* curl = ::popen(command.c_str(), "r");
  if (!curl) die("cannot run curl");
  std::string status;
  while (std::fgets(line, sizeof line, curl)) status += line;
  const int curl_rc = ::pclose(curl);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  std::uint64_t stored = 0;
  for (const auto& e : fs::directory_iterator(dir / "data" / "objects")) stored += e.file_size();

  ::kill(pid, SIGTERM);
  int wstatus = 0;
  rusage usage{};
  ::wait4(pid, &wstatus, 0, &usage);
  ::waitpid(drainer, nullptr, 0);
  const double peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;

  std::printf("upload size:        %llu MiB (%llu bytes)\n",
              static_cast<unsigned long long>(size_mb), static_cast<unsigned long long>(size));
  std::printf("HTTP status:        %s (curl exit %d)\n", status.c_str(), WEXITSTATUS(curl_rc));
  std::printf("stored bytes:       %llu%s\n", static_cast<unsigned long long>(stored),
              stored == size ? " (complete)" : " (MISMATCH)");
  std::printf("wall time:          %.2f s (%.1f MiB/s)\n", seconds,
              static_cast<double>(size_mb) / seconds);
  std::printf("server peak RSS:    %.1f MiB (target < %.0f MiB: %s)\n", peak_mib, kTargetMiB,
              peak_mib < kTargetMiB ? "met" : "NOT met");
  std::printf("server exit:        %s\n",
              WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0 ? "clean" : "NOT clean");

  if (!keep) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  } else {
    std::cout << "kept " << dir << "\n";
  }
  return status == "200" && stored == size ? 0 : 1;
}
