#pragma once

// The local backend's lock discipline. One mutex (LocalBackend::Impl::mu) guards all shared
// state: the database connection (opened without SQLite's own locking), the faults, the request
// log and the resumable uploads in progress. A function that touches that state takes a
// `const Cerrado&`, which only taking the lock makes, so the rule is in the signatures and the
// compiler checks it.

#include <mutex>

namespace velquin::backend {

class Cerrado {
 public:
  explicit Cerrado(std::mutex& mu) : guarda_(mu) {}
  Cerrado(const Cerrado&) = delete;
  Cerrado& operator=(const Cerrado&) = delete;

 private:
  std::lock_guard<std::mutex> guarda_;
};

}  // namespace velquin::backend
