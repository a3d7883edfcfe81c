#pragma once

// Waiting for a condition without an event loop: poll it every few milliseconds until it holds
// or the time is up, instead of sleeping for a fixed time.

#include <chrono>
#include <thread>

namespace velquin::test {

// Whether `done()` came true within `limit`; checks once more at the end.
template <class F>
[[nodiscard]] bool wait_until(F&& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace velquin::test
