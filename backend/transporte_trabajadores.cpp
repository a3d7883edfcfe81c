/*
 * Runs tasks on threads started on demand: bucle takes tasks from cola_ under mu_, and parar lets
 * the queue drain before joining every thread, then clears parando_ so the pool can be used again.
 */
#include "transporte_trabajadores.h"

namespace velquin::backend {

void Trabajadores::encolar(std::function<void()> tarea) {
  std::lock_guard lock(mu_);
  cola_.push_back(std::move(tarea));
  // Two queued tasks and one idle thread start a second thread, until maximo_ threads exist.
  if (libres_ < cola_.size() && hilos_.size() < maximo_) {
    hilos_.emplace_back([this] { bucle(); });
  } else {
    cv_.notify_one();
  }
}

void Trabajadores::parar() {
  std::vector<std::thread> hilos;
  {
    std::lock_guard lock(mu_);
    parando_ = true;
    hilos.swap(hilos_);
  }
  cv_.notify_all();
  for (auto& h : hilos) h.join();
  std::lock_guard lock(mu_);
  parando_ = false;
}

void Trabajadores::bucle() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++libres_;
    cv_.wait(lock, [this] { return parando_ || !cola_.empty(); });
    --libres_;
    if (cola_.empty()) return;  // stopping, nothing left
    auto tarea = std::move(cola_.front());
    cola_.pop_front();
    lock.unlock();
    tarea();
    lock.lock();
  }
}

}  // namespace velquin::backend
