#pragma once

// The routes' server: every route stays registered on an httplib::Server, while the transport
// (transporte_mhd.h) owns the sockets and runs each request through process_request().

#include <httplib.h>

namespace velquin::backend {

class ServidorRutas : public httplib::Server {
 public:
  // One request from `flujo` through the pre-routing handler, the routes and the logger.
  void procesar(httplib::Stream& flujo) {
    bool cerrada = false;
    process_request(flujo, false, cerrada, {});
  }
  // Replies from a content provider are written only while the server has a listening socket.
  void marcar_en_servicio(int socket_escucha) { svr_sock_ = socket_escucha; }
  void marcar_parado() { svr_sock_ = INVALID_SOCKET; }
};

}  // namespace velquin::backend
