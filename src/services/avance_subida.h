#pragma once

// How far an upload has got, as the uploading thread reports it.

#include <cstdint>
#include <functional>

namespace velquin {

struct AvanceSubida {
  std::uint64_t enviados = 0;  // bytes of the package sent so far, never going back
  std::uint64_t total = 0;     // the package's size
  // While a step that failed waits for its retry or makes it: which retry (from 1) of the
  // `reintentos` the schedule holds. 0 while the upload goes on normally.
  int reintento = 0;
  int reintentos = 0;

  [[nodiscard]] bool reconectando() const noexcept { return reintento > 0; }
};

// Called on the uploading thread, which it holds up: it should only note the value.
using ProgresoSubida = std::function<void(const AvanceSubida&)>;

}  // namespace velquin
