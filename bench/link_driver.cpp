// One upload of a package through the service, as the send makes it, for the link bench
// (bench/link_bench.sh), which runs it in the client's network namespace:
//
//   link_driver single|resumable PACKAGE   < session (access token, refresh token, expires_at)
//
// The project comes from SUPABASE_URL, SUPABASE_KEY and SUPABASE_CA_FILE. "single" sends the
// package in one request whatever its size, "resumable" through the resumable endpoint. Prints
// the upload's wall time (the connection and its TLS handshake included) and removes the
// object afterwards. Prints figures; checks nothing.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>

#include "base/secure_random.h"
#include "services/supabase_service.h"
#include "sesion_stdin.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  return static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
         static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 ||
      (std::strcmp(argv[1], "single") != 0 && std::strcmp(argv[1], "resumable") != 0)) {
    std::fprintf(stderr, "usage: %s single|resumable PACKAGE < session\n", argv[0]);
    return 2;
  }
  const std::string package = argv[2];
  try {
    const velquin::Sesion sesion = velquin::bench::leer_sesion();
    velquin::AjustesSupabase ajustes = velquin::AjustesSupabase::leer_ajustes();
    if (std::strcmp(argv[1], "single") == 0) {
      ajustes.umbral_reanudable = std::numeric_limits<std::uint64_t>::max();
    }
    velquin::SupabaseService service(ajustes, sesion);
    const std::string id = velquin::nuevo_uuid_v4();
    const auto start = Clock::now();
    if (const auto subida = service.subir_archivo_cifrado(id, package); !subida) {
      std::cerr << "upload failed: " << subida.detalle << "\n";
      return 1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpu_seconds();
    (void)service.borrar_archivo(id);  // the runs would otherwise fill the disk
    std::printf("seconds=%.3f\ncpu=%.3f\n", seconds, cpu);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "link_driver: " << e.what() << "\n";
    return 1;
  }
}
