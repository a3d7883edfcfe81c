// Cold start of velquin to its first visible frame (the login screen), against a Qt Widgets
// hello-world started the same way as the floor.
//
//   build/release/bench/cold_start/cold_start_bench [--runs N] [--program PATH] [--floor PATH]
//
// Starts a private Xvfb, then runs floor and program in turns (A B A B ..., `sync` before
// each run, one unmeasured warm-up each) in a scratch folder with backend settings in the
// environment, so that velquin opens on the login screen. Each run is timed from just before
// fork() to the first DAMAGE event of a mapped top-level window, i.e. the first frame the X
// server shows, watched from outside: the programs are not changed for the measurement.
// Prints every run (window created, mapped, first frame, and the process's CPU time, which
// the load of other processes on the machine disturbs less than wall time), the medians and
// the ratios.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Run {
  double creado = 0;   // first top-level window created
  double mapeado = 0;  // first top-level window mapped
  double cuadro = 0;   // first frame drawn into a mapped top-level window
  double cpu = 0;      // CPU time of the process (user + system), stopped right after
};

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A private Xvfb on the first free display number, reported through -displayfd.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string numero;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') numero += c;
    close(fds[0]);
    if (numero.empty()) throw std::runtime_error("Xvfb did not start (is it installed?)");
    display_ = ":" + numero;
  }
  ~Xvfb() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Watches the root window for new top-level windows and their first damage.
class Observador {
 public:
  explicit Observador(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) throw std::runtime_error("cannot connect to " + display);
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_damage_id);
    if (!ext || !ext->present) throw std::runtime_error("the X server has no DAMAGE extension");
    damage_event_ = ext->first_event + XCB_DAMAGE_NOTIFY;
    free(xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr));
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c_);
  }
  ~Observador() { xcb_disconnect(c_); }
  Observador(const Observador&) = delete;
  Observador& operator=(const Observador&) = delete;

  // Starts `programa` in `carpeta` and returns its times, or nothing after 60 s.
  std::optional<Run> medir(const std::string& programa, const std::string& carpeta,
                           const std::string& display) {
    std::set<xcb_window_t> mapeadas;
    Run r;
    bool creado = false, mapeado = false;
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(carpeta.c_str()) != 0) _exit(126);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      setenv("DISPLAY", display.c_str(), 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
      execl(programa.c_str(), programa.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::optional<Run> resultado;
    pollfd pfd{xcb_get_file_descriptor(c_), POLLIN, 0};
    while (!resultado && ms_since(t0) < 60000) {
      xcb_generic_event_t* ev = xcb_poll_for_event(c_);
      if (!ev) {
        if (xcb_connection_has_error(c_)) break;
        poll(&pfd, 1, 100);
        continue;
      }
      const uint8_t tipo = ev->response_type & 0x7f;
      if (tipo == XCB_CREATE_NOTIFY) {
        auto* e = reinterpret_cast<xcb_create_notify_event_t*>(ev);
        if (e->parent == root_) {
          if (!creado) r.creado = ms_since(t0), creado = true;
          xcb_damage_create(c_, xcb_generate_id(c_), e->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
          xcb_flush(c_);
        }
      } else if (tipo == XCB_MAP_NOTIFY) {
        auto* e = reinterpret_cast<xcb_map_notify_event_t*>(ev);
        if (e->event == root_) {
          if (!mapeado) r.mapeado = ms_since(t0), mapeado = true;
          mapeadas.insert(e->window);
        }
      } else if (tipo == damage_event_) {
        auto* e = reinterpret_cast<xcb_damage_notify_event_t*>(ev);
        if (mapeadas.count(e->drawable)) {
          r.cuadro = ms_since(t0);
          resultado = r;
        }
      }
      free(ev);
    }
    kill(pid, SIGTERM);
    rusage uso{};
    wait4(pid, nullptr, 0, &uso);
    if (resultado) {
      resultado->cpu = (uso.ru_utime.tv_sec + uso.ru_stime.tv_sec) * 1e3 +
                       (uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1e3;
    }
    // Let the destroy notifications of this run go by before the next one starts.
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) free(ev);
    return resultado;
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  uint8_t damage_event_ = 0;
};

void imprimir(const char* nombre, const Run& r) {
  std::printf("  %-8s created %7.1f ms  mapped %7.1f ms  first frame %7.1f ms\n", nombre, r.creado,
              r.mapeado, r.cuadro);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  std::string programa = VELQUIN_PROGRAM;
  std::string suelo = HELLO_FLOOR;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--program" && i + 1 < argc) {
      programa = argv[++i];
    } else if (a == "--floor" && i + 1 < argc) {
      suelo = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--program PATH] [--floor PATH]\n", argv[0]);
      return 2;
    }
  }

  try {
    // velquin opens on the login screen only with settings; nothing is sent before sign-in.
    setenv("SUPABASE_URL", "http://127.0.0.1:9", 1);
    setenv("SUPABASE_KEY", "cold-start-bench", 1);
    char plantilla[] = "/tmp/velquin-cold-start-XXXXXX";
    if (!mkdtemp(plantilla)) throw std::runtime_error("mkdtemp");
    const std::string carpeta = plantilla;

    Xvfb xvfb;
    Observador obs(xvfb.display());
    std::printf("cold start to the first frame under Xvfb %s, %d paired runs (floor, velquin)\n",
                xvfb.display().c_str(), runs);
    std::printf("  floor:   %s\n  program: %s\n", suelo.c_str(), programa.c_str());

    // Warm-up: page cache, fontconfig cache, and velquin's history file in the scratch folder.
    for (const auto* p : {&suelo, &programa}) {
      if (!obs.medir(*p, carpeta, xvfb.display())) throw std::runtime_error("no frame from " + *p);
    }

    std::vector<double> suelo_ms, programa_ms, cocientes, suelo_cpu, programa_cpu;
    for (int i = 0; i < runs; ++i) {
      sync();
      auto a = obs.medir(suelo, carpeta, xvfb.display());
      sync();
      auto b = obs.medir(programa, carpeta, xvfb.display());
      if (!a || !b) throw std::runtime_error("a run showed no frame within 60 s");
      std::printf("run %d\n", i + 1);
      imprimir("floor", *a);
      imprimir("velquin", *b);
      suelo_ms.push_back(a->cuadro);
      programa_ms.push_back(b->cuadro);
      cocientes.push_back(b->cuadro / a->cuadro);
      suelo_cpu.push_back(a->cpu);
      programa_cpu.push_back(b->cpu);
    }

    const double ms_suelo = mediana(suelo_ms), ms_programa = mediana(programa_ms);
    std::printf("\nmedian first frame: floor %.1f ms, velquin %.1f ms\n", ms_suelo, ms_programa);
    std::printf("velquin / floor: %.2f x (ratio of medians), %.2f x (median of paired ratios)\n",
                ms_programa / ms_suelo, mediana(cocientes));
    const double cpu_suelo = mediana(suelo_cpu), cpu_programa = mediana(programa_cpu);
    std::printf("median CPU time to the first frame: floor %.1f ms, velquin %.1f ms (%.2f x)\n",
                cpu_suelo, cpu_programa, cpu_programa / cpu_suelo);
    std::filesystem::remove_all(carpeta);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cold_start_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
