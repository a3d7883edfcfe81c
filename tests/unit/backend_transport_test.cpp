// The local backend's transport under clients that send too much, too slowly, nothing at all,
// or many requests at once, over real loopback sockets.

#include "backend_command.h"
#include "local_backend_fixture.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace velquin {
namespace {

using test::LocalBackendFixture;

// Bucket for the dripped uploads; the slow-client test checks afterwards that it holds no objects.
constexpr const char* kBucket = "archivos-cifrados";
// A failure bound for "answered while the others hang on", not a speed target.
constexpr auto kCota = std::chrono::seconds(10);

// A plain TCP connection to 127.0.0.1:port.
// A raw loopback connection (the shared one) that also reads until a condition holds.
class Conexion : public test::RawConnection {
 public:
  using RawConnection::RawConnection;
  // Returns false once a write fails, which the head tests read as the server refusing more bytes.
  bool enviar(const std::string& bytes) { return send(bytes); }
  // What the peer sends until `listo` says it is enough, it closes, or `cota` passes.
  template <typename F>
  std::string recibir(F listo, std::chrono::seconds cota = kCota) {
    // Each pass polls for at most the time left before fin, so the whole wait stays within cota. A
    // poll timeout or error, or recv returning 0 (peer closed) or an error, ends the loop with
    // what has arrived.
    std::string out;
    char buf[65536];
    const auto fin = std::chrono::steady_clock::now() + cota;
    while (!listo(out)) {
      const auto quedan = std::chrono::duration_cast<std::chrono::milliseconds>(
          fin - std::chrono::steady_clock::now());
      if (quedan.count() <= 0) break;
      pollfd p{fd(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(quedan.count())) <= 0) break;
      const ssize_t n = ::recv(fd(), buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
};

// Counts every occurrence of "HTTP/1.1 " as one status line, so two pipelined replies give 2.
std::size_t respuestas(const std::string& s) {
  std::size_t n = 0;
  for (auto at = s.find("HTTP/1.1 "); at != std::string::npos; at = s.find("HTTP/1.1 ", at + 1)) {
    ++n;
  }
  return n;
}

// Reads the three digits after the 9-character "HTTP/1.1 " prefix, so "HTTP/1.1 431 ..." gives
// 431. A reply with no leading status line, including an empty one after a bare close, gives 0.
int estado_de(const std::string& reply) {
  return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(reply.substr(9, 3)) : 0;
}

// Whether another client still gets its answer, within the failure bound.
::testing::AssertionResult responde(const LocalBackendFixture& b) {
  // A fresh client per call, so the check goes over a new connection rather than one the test is
  // stalling.
  auto c = b.client();
  c->set_connection_timeout(kCota);
  c->set_read_timeout(kCota);
  auto r = c->Get("/auth/v1/health", {{"apikey", b.key()}});
  if (!r) return ::testing::AssertionFailure() << "no answer: " << httplib::to_string(r.error());
  if (r->status != 200) return ::testing::AssertionFailure() << "status " << r->status;
  return ::testing::AssertionSuccess();
}

// A raw signup request with an exact Content-Length, so several can be sent back to back on one
// connection.
std::string signup(const std::string& key, const std::string& email) {
  const std::string body = nlohmann::json{{"email", email}, {"password", "secreto123"}}.dump();
  return "POST /auth/v1/signup HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + key +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TEST(BackendTransport, EndlessHeadsAreRefusedAndTheServerAnswersOthers) {
  LocalBackendFixture b;
  struct Caso {
    const char* que;
    std::string inicio;        // sent once
    std::string bloque;        // then sent again and again, up to 64 MiB
    std::vector<int> estados;  // what may come back (0: the connection just closes)
  };
  // linea_larga is 1 MiB of 'a', and lineas grows by whole header lines until it reaches at least
  // 1 MiB.
  const std::string linea_larga(1 << 20, 'a');
  std::string lineas;
  while (lineas.size() < (1u << 20)) lineas += "X-Relleno: 0123456789abcdef\r\n";
  const std::vector<Caso> casos = {
      {"a request line that never ends", "GET /", linea_larga, {414, 0}},
      {"a header line that never ends",
       "GET /auth/v1/health HTTP/1.1\r\nX-Largo: ",
       linea_larga,
       {431, 0}},
      {"64 MiB of header lines", "GET /auth/v1/health HTTP/1.1\r\n", lineas, {431, 0}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    Conexion conn(b->port());
    ASSERT_TRUE(conn.ok());
    bool aceptado = conn.enviar(c.inicio);
    // Sends blocks until a write fails or about 64 MiB (64u << 20) has gone out. If the server
    // kept reading, the loop would end with aceptado still true.
    for (std::size_t enviado = 0; aceptado && enviado < (64u << 20); enviado += c.bloque.size()) {
      aceptado = conn.enviar(c.bloque);
    }
    EXPECT_FALSE(aceptado) << "the server took 64 MiB of head";
    // Reads until a full head arrives, the server closes, or kCota passes.
    const std::string reply =
        conn.recibir([](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; });
    const int estado = estado_de(reply);
    // The status must be one of the case's listed values, where 0 stands for a close with no
    // status line.
    EXPECT_NE(std::find(c.estados.begin(), c.estados.end(), estado), c.estados.end())
        << reply.substr(0, 200);
    EXPECT_TRUE(responde(b));
  }
}

TEST(BackendTransport, SlowAndIdleClientsDoNotKeepOthersWaiting) {
  LocalBackendFixture b;
  // A confirmed user, so the dripped uploads carry a valid Bearer token.
  Sesion ana = b.create_confirmed_user("ana@example.com", "secreto123");
  const std::string clave = "apikey: " + b.key() + "\r\n";
  struct Caso {
    const char* que;
    int conexiones;
    std::string enviado;  // what each connection sends before it goes quiet
  };
  const std::vector<Caso> casos = {
      {"64 heads that drip", 64, "GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Go"},
      {"64 JSON bodies that drip", 64,
       "POST /auth/v1/signup HTTP/1.1\r\nHost: 127.0.0.1\r\n" + clave +
           "Content-Type: application/json\r\nContent-Length: 60\r\n\r\n{\"em"},
      {"64 uploads that drip", 64,
       std::string("POST /storage/v1/object/") + kBucket +
           "/goteo HTTP/1.1\r\nHost: 127.0.0.1\r\n" + clave + "Authorization: Bearer " +
           ana.access_token +
           "\r\nContent-Type: application/octet-stream\r\nContent-Length: 100000\r\n\r\nxyz"},
      {"2000 idle connections", 2000, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    std::vector<std::unique_ptr<Conexion>> abiertas;
    // All connections of a case are opened and fed before responde runs, so they are all pending
    // while another client asks.
    for (int i = 0; i < c.conexiones; ++i) {
      abiertas.push_back(std::make_unique<Conexion>(b->port()));
      ASSERT_TRUE(abiertas.back()->ok()) << "connection " << i;
      if (!c.enviado.empty()) {
        ASSERT_TRUE(abiertas.back()->enviar(c.enviado));
      }
    }
    // One more byte on each, as a drip would send.
    if (!c.enviado.empty()) {
      // Each connection now has a partial request open.
      for (auto& a : abiertas) a->enviar("a");
    }
    EXPECT_TRUE(responde(b));
  }
  // Each dripped upload declared 100000 bytes but sent only "xyz" and one more byte, so none may
  // leave an object.
  EXPECT_TRUE(b->objects(kBucket).empty());
}

TEST(BackendTransport, PipelinedRequestsAreEachAnswered) {
  LocalBackendFixture b;
  for (int n : {2, 5}) {
    SCOPED_TRACE(n);
    // Counting users beforehand lets each round check for exactly n new signups.
    const auto antes = b->users().size();
    std::string todo;
    for (int i = 0; i < n; ++i) {
      todo +=
          signup(b.key(), "tubo" + std::to_string(n) + "-" + std::to_string(i) + "@example.com");
    }
    Conexion conn(b->port());
    // All n requests go out in one write, so the server receives them pipelined.
    ASSERT_TRUE(conn.enviar(todo));  // one write
    // Stops once n status lines are in and the buffer ends in "}", the close of the last JSON
    // body.
    const std::string replies = conn.recibir([n](const std::string& s) {
      return respuestas(s) >= static_cast<std::size_t>(n) && s.rfind("}") == s.size() - 1;
    });
    EXPECT_EQ(respuestas(replies), static_cast<std::size_t>(n)) << replies.substr(0, 300);
    EXPECT_EQ(b->users().size() - antes, static_cast<std::size_t>(n));
  }
  {
    std::string todo;
    // One hundred health checks on a single connection, each expected to get its own answer.
    for (int i = 0; i < 100; ++i) {
      todo += "GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + b.key() + "\r\n\r\n";
    }
    Conexion conn(b->port());
    ASSERT_TRUE(conn.enviar(todo));
    const std::string replies =
        conn.recibir([](const std::string& s) { return respuestas(s) >= 100; });
    EXPECT_EQ(respuestas(replies), 100u);
  }
}

}  // namespace
}  // namespace velquin
