#pragma once

// The velquin-backend command run as a child process on a free loopback port with a fresh data
// directory; stopped with SIGTERM (and waited for) when the object goes away.
//
//   velquin::test::BackendProcess b({"--sweep-interval", "1", "--service-key", "svc"});
//   httplib::Client c(b.url());

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velquin::test {

class BackendProcess {
 public:
  // Extra command-line arguments after --host, --port, --data-dir and --key. Throws
  // std::runtime_error when the command is missing or does not start.
  explicit BackendProcess(const std::vector<std::string>& extra_args = {});
  ~BackendProcess();
  BackendProcess(const BackendProcess&) = delete;
  BackendProcess& operator=(const BackendProcess&) = delete;

  // The built command, beside the test programs' directory.
  [[nodiscard]] static std::filesystem::path program();

  [[nodiscard]] const std::string& url() const noexcept { return url_; }
  [[nodiscard]] const std::string& key() const noexcept { return key_; }
  // The service role key it printed at start (empty without --service-key).
  [[nodiscard]] const std::string& service_key() const noexcept { return service_key_; }
  [[nodiscard]] const std::filesystem::path& data_dir() const noexcept { return data_dir_; }

 private:
  void shutdown();  // stops the process and removes its directory
  std::filesystem::path root_;
  std::filesystem::path data_dir_;
  std::string url_;
  std::string key_;
  std::string service_key_;
  pid_t pid_ = -1;
};

}  // namespace velquin::test
