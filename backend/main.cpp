// velquin-backend: runs the local backend until SIGINT or SIGTERM.

#include "base/loopback.h"
#include "local_backend.h"

#include <pthread.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

namespace {

void usage(std::ostream& out) {
  out << "usage: velquin-backend --data-dir DIR [--host 127.0.0.1] [--port 54321] [--key KEY]\n"
         "                       [--tls-cert FILE --tls-key FILE] [--enable-faults]\n"
         "                       [--faults JSON] [--require-email-confirmation]\n"
         "                       [--allow-anon-writes] [--allow-remote]\n"
         "                       [--service-key KEY] [--sweep-interval SECONDS]\n"
         "                       [--read-window SECONDS]\n"
         "The project key may also come from the environment variable VELQUIN_BACKEND_KEY,\n"
         "the service role key from VELQUIN_BACKEND_SERVICE_KEY. Packages that are over are\n"
         "removed at start and every --sweep-interval seconds (default 60; 0: at start only).\n";
}

}  // namespace

// Parses the flags, fills the keys from the environment, validates, starts the backend, then
// blocks until SIGINT or SIGTERM and stops it. It exits with 2 for bad usage, 1 when start() fails
// and 0 after a clean stop.
int main(int argc, char** argv) {
  velquin::backend::Options opt;
  // The command line defaults to a fixed port, whereas Options defaults to 0, which means any free
  // port.
  opt.port = 54321;
  std::string faults_json;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Consumes the next argument as this flag's value; when there is none the process exits with
    // 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "velquin-backend: " << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--host")
      opt.host = value();
    else if (a == "--port") {
      const std::string v = value();
      char* end = nullptr;
      const long p = std::strtol(v.c_str(), &end, 10);
      // Trailing characters such as "80x" are refused, and 0 is allowed, which lets the system
      // pick a port.
      if (!end || *end != '\0' || p < 0 || p > 65535) {
        std::cerr << "velquin-backend: bad port " << v << "\n";
        return 2;
      }
      opt.port = static_cast<int>(p);
    } else if (a == "--data-dir")
      opt.data_dir = value();
    else if (a == "--key")
      opt.project_key = value();
    else if (a == "--tls-cert")
      opt.tls_cert = value();
    else if (a == "--tls-key")
      opt.tls_key = value();
    else if (a == "--enable-faults")
      opt.enable_faults = true;
    else if (a == "--faults")
      faults_json = value();
    else if (a == "--require-email-confirmation")
      opt.require_email_confirmation = true;
    else if (a == "--allow-anon-writes")
      opt.allow_anon_writes = true;
    else if (a == "--service-key")
      opt.service_key = value();
    else if (a == "--sweep-interval" || a == "--read-window") {
      const std::string v = value();
      char* end = nullptr;
      const long s = std::strtol(v.c_str(), &end, 10);
      // The read window must be at least 1 second, while the sweep interval may be 0 (sweep at
      // start only); both are capped at 86400. For example, "--read-window 0" is refused and
      // "--sweep-interval 0" is accepted.
      const long least = a == "--read-window" ? 1 : 0;
      if (v.empty() || !end || *end != '\0' || s < least || s > 86400) {
        std::cerr << "velquin-backend: bad value for " << a << ": " << v << "\n";
        return 2;
      }
      (a == "--read-window" ? opt.read_window_seconds : opt.sweep_interval_seconds) =
          static_cast<int>(s);
    } else if (a == "--allow-remote")
      opt.allow_non_loopback = true;
    else if (a == "--help" || a == "-h") {
      usage(std::cout);
      return 0;
    } else {
      std::cerr << "velquin-backend: unknown option " << a << "\n";
      usage(std::cerr);
      return 2;
    }
  }
  // A key given on the command line takes precedence over the environment variable.
  if (opt.project_key.empty()) {
    if (const char* k = std::getenv("VELQUIN_BACKEND_KEY")) opt.project_key = k;
  }
  if (opt.service_key.empty()) {
    if (const char* k = std::getenv("VELQUIN_BACKEND_SERVICE_KEY")) opt.service_key = k;
  }
  // Checked here too, so the user sees this message with exit code 2 instead of a start() failure.
  if (!opt.service_key.empty() && opt.service_key == opt.project_key) {
    std::cerr << "velquin-backend: the service key must differ from the project key\n";
    return 2;
  }
  if (opt.data_dir.empty() || opt.project_key.empty()) {
    std::cerr << "velquin-backend: a data directory and a project key (--key or "
                 "VELQUIN_BACKEND_KEY) are required\n";
    usage(std::cerr);
    return 2;
  }
  if (!opt.allow_non_loopback && !velquin::es_loopback(opt.host)) {
    std::cerr << "velquin-backend: " << opt.host
              << " is not a loopback address; pass --allow-remote to listen there anyway\n";
    return 2;
  }
  if (!faults_json.empty()) {
    try {
      const auto j = nlohmann::json::parse(faults_json);
      velquin::backend::apply_faults_json(opt.faults, j);
      // Applied after all flags, so a value here overrides --require-email-confirmation. Parse
      // errors and the std::invalid_argument thrown by apply_faults_json() both end in exit code
      // 2.
      if (j.contains("require_email_confirmation")) {
        opt.require_email_confirmation = j["require_email_confirmation"].get<bool>();
      }
    } catch (const std::exception& e) {
      std::cerr << "velquin-backend: --faults: " << e.what() << "\n";
      return 2;
    }
  }

  // The mutex is static so the capture-less logger can use it. The startup and stopping messages
  // take it too, so their lines never interleave with request lines written from worker threads.
  static std::mutex out_mu;
  opt.log = [](const std::string& line) {
    std::lock_guard lock(out_mu);
    std::cout << line << std::endl;
  };

  // The serving threads inherit this mask; the signals are taken below with sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocking happens before the backend creates any thread, so no worker receives these signals
  // and only the sigwait below takes them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  velquin::backend::LocalBackend backend(opt);
  try {
    backend.start();
  } catch (const std::exception& e) {
    std::cerr << "velquin-backend: " << e.what() << "\n";
    return 1;
  }
  {
    std::lock_guard lock(out_mu);
    std::cout << "velquin-backend: development and test stand-in for the hosted backend, NOT a "
                 "production backend; listening on "
              << backend.url() << " (data in " << opt.data_dir.string() << ")\n"
              << "SUPABASE_URL=" << backend.url() << "\n"
              << "SUPABASE_KEY=" << opt.project_key << "\n";
    // The clean-up job's key; it never belongs in the desktop program's or the page's settings.
    if (!opt.service_key.empty()) {
      std::cout << "SUPABASE_SERVICE_ROLE_KEY=" << opt.service_key << "\n";
    }
    std::cout << std::flush;
  }
  int sig = 0;
  // Blocks until one of the two blocked signals arrives; sig tells which one it was.
  sigwait(&stop_signals, &sig);
  {
    std::lock_guard lock(out_mu);
    std::cout << "velquin-backend: stopping (" << (sig == SIGINT ? "SIGINT" : "SIGTERM") << ")"
              << std::endl;
  }
  // The explicit stop() lets in-flight connections end before main returns; the destructor's own
  // stop() then does nothing.
  backend.stop();
  return 0;
}
