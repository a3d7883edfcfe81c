/*
 * Serves HTTP on loopback from its own thread. Every GET or POST handler counts itself under m_,
 * then blocks on cv_ until soltar sets suelto_. After that it answers with the fixed status and
 * body. recibidas reads the count under the same lock.
 */
#include "servidor_retenido.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <utility>

namespace velquin::test {

ServidorRetenido::ServidorRetenido(int estado, std::string cuerpo)
    : servidor_(std::make_unique<httplib::Server>()), estado_(estado), cuerpo_(std::move(cuerpo)) {
  auto responder = [this](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(m_);
    ++recibidas_;
    // With suelto_ already true, later requests pass this wait at once.
    cv_.wait(lock, [this] { return suelto_; });
    res.status = estado_;
    res.set_content(cuerpo_, "application/json");
  };
  servidor_->Get(".*", responder);
  servidor_->Post(".*", responder);
  puerto_ = servidor_->bind_to_any_port("127.0.0.1");
  // A non-positive port means the bind failed; throwing here means no listening thread is started.
  if (puerto_ <= 0) throw std::runtime_error("no free loopback port");
  hilo_ = std::thread([this] { servidor_->listen_after_bind(); });
  // Ready once the listening loop runs (bind already succeeded, so connections queue anyway).
  for (int i = 0; i < 2000 && !servidor_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ServidorRetenido::~ServidorRetenido() {
  // Release first, so no handler stays blocked on cv_ while the server stops and its thread is
  // joined.
  soltar();
  servidor_->stop();
  if (hilo_.joinable()) hilo_.join();
}

std::string ServidorRetenido::url() const { return "http://127.0.0.1:" + std::to_string(puerto_); }

int ServidorRetenido::recibidas() const {
  std::lock_guard lock(m_);
  return recibidas_;
}

void ServidorRetenido::soltar() {
  {
    std::lock_guard lock(m_);
    suelto_ = true;
  }
  cv_.notify_all();
}

}  // namespace velquin::test
