#pragma once

// The threads that run the routes. A request holds one from the moment its head is in until its
// reply is handed over; connections that are idle or still sending their head hold none. A
// thread is added when every thread is busy, up to `maximo`; past that, requests wait in line.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velquin::backend {

class Trabajadores {
 public:
  explicit Trabajadores(std::size_t maximo) : maximo_(maximo) {}
  ~Trabajadores() { parar(); }
  Trabajadores(const Trabajadores&) = delete;
  Trabajadores& operator=(const Trabajadores&) = delete;

  void encolar(std::function<void()> tarea);
  // Runs what is queued, then waits for every thread.
  void parar();

 private:
  void bucle();

  const std::size_t maximo_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> cola_;
  std::vector<std::thread> hilos_;
  std::size_t libres_ = 0;
  bool parando_ = false;
};

}  // namespace velquin::backend
