#pragma once

// The texts of an upload's progress beside the busy ring, and the smoothed rate they show.
//
//   texto_progreso({412u << 20, 1024u << 20}, 38.0 * 1048576)
//       -> "Subiendo 412,0 de 1024,0 MB · 38 MB/s"
//   texto_progreso({0, 0, 2, 5}, std::nullopt)  -> "Reconectando… intento 2 de 5"

#include "services/avance_subida.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace velquin::views {

// Bytes in MB (1048576 bytes) with one decimal and a comma: "412,0".
[[nodiscard]] QString megas_un_decimal(std::uint64_t bytes);

// "Reconectando… intento n de m" while a retry is under way; otherwise "Subiendo x de y MB",
// followed by " · r MB/s" (whole MB/s; "menos de 1 MB/s" below that) once a rate is known.
[[nodiscard]] QString texto_progreso(const AvanceSubida& avance,
                                     std::optional<double> bytes_por_segundo);

// The rate over the last few seconds of samples (time, bytes sent); known once they span a
// second. One thread.
class MedidorRitmo {
 public:
  using Reloj = std::chrono::steady_clock;

  void anotar(Reloj::time_point cuando, std::uint64_t bytes);
  // After a stall or a reconnection the old samples no longer say anything.
  void reiniciar() { muestras_.clear(); }
  [[nodiscard]] std::optional<double> bytes_por_segundo() const;

 private:
  std::deque<std::pair<Reloj::time_point, std::uint64_t>> muestras_;
};

}  // namespace velquin::views
