#pragma once

// A loopback HTTP server that holds every request until the test lets it go, then answers each
// one with a fixed status and JSON body. It makes "a call is still running" a state a test can
// look at for as long as it wants (busy ring, disabled button) without any timing guess.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace velquin::test {

class ServidorRetenido {
 public:
  ServidorRetenido(int estado, std::string cuerpo);
  ~ServidorRetenido();
  ServidorRetenido(const ServidorRetenido&) = delete;
  ServidorRetenido& operator=(const ServidorRetenido&) = delete;

  // http://127.0.0.1:<port>
  [[nodiscard]] std::string url() const;
  // Requests that have arrived so far (held or answered).
  [[nodiscard]] int recibidas() const;
  // Answers every held request and every later one at once.
  void soltar();

 private:
  std::unique_ptr<httplib::Server> servidor_;
  std::thread hilo_;
  int puerto_ = 0;
  int estado_;
  std::string cuerpo_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool suelto_ = false;
  int recibidas_ = 0;
};

}  // namespace velquin::test
