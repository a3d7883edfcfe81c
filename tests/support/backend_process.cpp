/*
 * Starts the backend command as a child process for tests, waits until it has printed its
 * settings, and removes it and its temporary directory afterwards. The constructor builds the
 * arguments, sends standard output and standard error to output.log, forks and execs, then rereads
 * the log every 10 ms until the URL, key and (when asked) service key lines appear. When start
 * fails it throws with the log's text. shutdown() serves both that failure path and the
 * destructor, and clears pid_ and root_ so that a second call does nothing.
 */
#include "backend_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velquin::test {
namespace fs = std::filesystem;

namespace {

std::string value_after(const std::string& line, const std::string& prefix) {
  // Returns empty both when the prefix is absent and when nothing follows it, so an empty value
  // counts as not yet printed.
  return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

fs::path BackendProcess::program() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return self.parent_path().parent_path() / "backend" / "velquin-backend";
}

BackendProcess::BackendProcess(const std::vector<std::string>& extra_args) {
  const fs::path prog = program();
  if (!fs::exists(prog)) throw std::runtime_error("velquin-backend not built at " + prog.string());
  std::random_device rd;
  // A random number gives each instance its own directory and key.
  root_ = fs::temp_directory_path() / ("velquin-backend-process-" + std::to_string(rd()));
  data_dir_ = root_ / "data";
  fs::create_directories(root_);
  key_ = "process-key-" + std::to_string(rd());

  std::vector<std::string> args = {prog.string(), "--host",           "127.0.0.1", "--port", "0",
                                   "--data-dir",  data_dir_.string(), "--key",     key_};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  bool wants_service = false;
  // Only a separate "--service-key" argument makes the wait also require the service key line.
  for (const auto& a : extra_args) wants_service = wants_service || a == "--service-key";
  // Its output goes to a file, so that a long request log never blocks it on a full pipe.
  const fs::path log = root_ / "output.log";
  // O_CLOEXEC applies only to this descriptor; the copies dup2 makes in the child do not carry the
  // flag, so they stay open across exec.
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) throw std::runtime_error("cannot create " + log.string());
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<char*> argv;
    // argv points into `args`, which outlives execv.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
  ::close(out);
  if (pid_ < 0) throw std::runtime_error("fork failed");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::istringstream lines(read_all(log));
    bool key_seen = false;
    for (std::string l; std::getline(lines, l);) {
      if (const auto u = value_after(l, "SUPABASE_URL="); !u.empty()) url_ = u;
      if (const auto k = value_after(l, "SUPABASE_SERVICE_ROLE_KEY="); !k.empty()) {
        service_key_ = k;
      }
      key_seen = key_seen || l.rfind("SUPABASE_KEY=", 0) == 0;
    }
    // Only the presence of the SUPABASE_KEY line matters; its value is not kept.
    if (key_seen && !url_.empty() && (!wants_service || !service_key_.empty())) return;
    int status = 0;
    // A child that has already exited is marked with pid_ -1 so shutdown() neither signals nor
    // waits for it.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The log is read before shutdown() removes the directory that holds it.
  const std::string output = read_all(log);
  // A throwing constructor runs no destructor, so cleanup is called here.
  shutdown();
  throw std::runtime_error("velquin-backend did not start: " + output);
}

BackendProcess::~BackendProcess() { shutdown(); }

void BackendProcess::shutdown() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::error_code ec;
  // Errors in removal are ignored through `ec`.
  if (!root_.empty()) fs::remove_all(root_, ec);
  root_.clear();
}

}  // namespace velquin::test
