#pragma once

#include <atomic>

namespace velquin {

// A request to stop a running send, set from the window's thread and read by the worker that
// runs the send. Once set it stays set. Any thread, also at once.
class Cancelacion {
 public:
  void cancelar() noexcept { pedida_.store(true, std::memory_order_relaxed); }
  [[nodiscard]] bool pedida() const noexcept { return pedida_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> pedida_{false};
};

// Whether `c` is set; a send without a token is never cancelled.
[[nodiscard]] inline bool cancelada(const Cancelacion* c) noexcept { return c && c->pedida(); }

}  // namespace velquin
