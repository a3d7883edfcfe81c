/*
 * Connects libmicrohttpd's callbacks to the Peticion state that a worker shares. nueva_peticion
 * creates a Peticion per request and records it in Estado::peticiones. acceso is then called
 * repeatedly for that request: it hands the rebuilt head to a worker via despachar, feeds body
 * bytes into Peticion::entrada, and queues a callback response once the worker has a reply head.
 * The connection is suspended whenever it must wait for the worker, and resumed from the worker
 * side. leer_salida drains Peticion::salida, aviso_conexion keeps a Conexion per socket registered
 * with the Vigilante, and parar cuts every open request before the daemon stops.
 */
#include "transporte_mhd.h"

#include "transporte_peticion.h"
#include "transporte_trabajadores.h"
#include "transporte_vigilante.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <vector>

namespace velquin::backend {
namespace {

using Ref = std::shared_ptr<Peticion>;

// Gives an empty string for families other than IPv4 and IPv6, because buf starts zeroed.
std::string texto_ip(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  } else if (sa->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

int puerto_de(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port);
  if (sa->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port);
  return 0;
}

// The listening socket on host:port, with a deep queue; -1 when nothing binds.
int escuchar(const std::string& host, int puerto) {
  addrinfo pista{};
  pista.ai_family = AF_UNSPEC;
  pista.ai_socktype = SOCK_STREAM;
  pista.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* lista = nullptr;
  const std::string servicio = std::to_string(puerto);
  if (::getaddrinfo(host.c_str(), servicio.c_str(), &pista, &lista) != 0) return -1;
  int fd = -1;
  // Each resolved address is tried in turn until one binds and listens. A failed attempt closes
  // its socket, so only the returned descriptor stays open. The socket is non-blocking and
  // close-on-exec before the library gets it.
  for (addrinfo* a = lista; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    const int si = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, kColaEscucha) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(lista);
  return fd;
}

// Enough descriptors for every connection the transport takes, as far as the hard limit allows;
// the connection limit is lowered to what is left otherwise.
unsigned preparar_descriptores() {
  constexpr rlim_t kReserva = 256;  // files, the database, pipes
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return kConexionesMax;
  // Example: 4000 connections plus 256 reserved need 4256 descriptors. With a hard limit of 1024,
  // the soft limit is raised to 1024 and 1024 - 256 = 768 connections are allowed. At a hard limit
  // of 512 or less, the fallback is 64. The limit is read back after setrlimit, so the result
  // follows what actually holds even if raising it failed.
  const rlim_t quiero = kConexionesMax + kReserva;
  if (lim.rlim_cur < quiero) {
    lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? quiero : std::min(quiero, lim.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lim);
    ::getrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur >= quiero) return kConexionesMax;
  return lim.rlim_cur > 2 * kReserva ? static_cast<unsigned>(lim.rlim_cur - kReserva) : 64;
}

// Whether the request has no body, as the library frames it (no transfer coding, and no
// length or a length of 0).
bool sin_cuerpo(MHD_Connection* c) {
  if (MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
    return false;
  }
  const char* longitud =
      MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (!longitud) return true;
  // A length counts as empty only if it is nonempty and all zeros: '0' and '000' give true, while
  // '' and '10' give false.
  for (const char* q = longitud; *q; ++q) {
    if (*q != '0') return false;
  }
  return *longitud != '\0';
}

// One header as pointers into the library's head buffer plus lengths; nothing is copied until
// despachar appends it to the head text.
struct Campo {
  const char* clave;
  std::size_t n_clave;
  const char* valor;
  std::size_t n_valor;
};

// The library parses the head in place and hands header values over as C strings, so a value
// with a NUL byte would reach the routes cut short (a key "k\0x" checked as "k"). Each value
// still lies in the head's buffer, up to the next header's name: a byte other than a line end
// or blank after the C string's end means the value went on past a NUL, and it is taken whole.
void recuperar_nul(std::vector<Campo>& campos, const char* inicio, const char* fin) {
  // Example: a value sent as 'k', NUL, 'x' arrives with n_valor 1. The scan up to the next
  // header's name finds 'x' as the last other byte and widens n_valor to 3. Trailing NULs, CR, LF
  // and blanks are not counted, so the line end never joins the value. Values outside the head's
  // span, or whose next name lies before their end, are left as they are.
  for (std::size_t i = 0; i < campos.size(); ++i) {
    Campo& f = campos[i];
    if (!f.valor || f.valor < inicio || f.valor + f.n_valor >= fin) continue;
    const char* limite = i + 1 < campos.size() ? campos[i + 1].clave : fin;
    if (limite < f.valor + f.n_valor || limite > fin) continue;
    const char* ultimo = nullptr;
    for (const char* q = f.valor + f.n_valor; q < limite; ++q) {
      if (*q != '\0' && *q != '\r' && *q != '\n' && *q != ' ' && *q != '\t') ultimo = q;
    }
    if (ultimo) f.n_valor = static_cast<std::size_t>(ultimo - f.valor) + 1;
  }
}

// Returns the Conexion that aviso_conexion stored as the socket context, or null when the library
// returns no info.
Conexion* conexion_de(MHD_Connection* c) {
  const MHD_ConnectionInfo* i = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return i ? static_cast<Conexion*>(i->socket_context) : nullptr;
}

}  // namespace

// Shared by all callbacks through their cls pointer; mu guards only peticiones. When both mu and a
// Peticion's mu are held, mu is taken first, as in parar. nueva_peticion and peticion_terminada
// never hold both at once.
struct TransporteMhd::Estado {
  OpcionesTransporte opciones;
  Procesar procesar;
  MHD_Daemon* demonio = nullptr;
  int escucha = -1;
  int puerto = 0;
  std::atomic<bool> parando{false};
  Trabajadores trabajadores{kTrabajadoresMax};
  Vigilante vigilante{kPlazoCabeza, kVentanaCuerpo, kCuerpoMinimoPorVentana};
  std::mutex mu;
  std::set<Peticion*> peticiones;  // every request the library has not finished

  // Library callbacks.
  static void* nueva_peticion(void* cls, const char* uri, MHD_Connection* c);
  static void peticion_terminada(void* cls, MHD_Connection* c, void** req_cls,
                                 MHD_RequestTerminationCode);
  static void aviso_conexion(void* cls, MHD_Connection* c, void** socket_context,
                             MHD_ConnectionNotificationCode code);
  static MHD_Result acceso(void* cls, MHD_Connection* c, const char* url, const char* metodo,
                           const char* version, const char* datos, size_t* tamano, void** req_cls);
  static ssize_t leer_salida(void* cls, uint64_t pos, char* buf, size_t max);
  static void soltar_salida(void* cls);

  void despachar(MHD_Connection* c, const Ref& ref, const char* metodo, const char* version);
  MHD_Result recibir_cuerpo(MHD_Connection* c, Peticion& p, const char* datos, size_t* tamano);
  MHD_Result encolar_respuesta(MHD_Connection* c, const Ref& ref);
};

// Runs as the URI log callback, which comes before acceso for a request, so the Peticion and its
// uri exist by the time acceso runs.
void* TransporteMhd::Estado::nueva_peticion(void* cls, const char* uri, MHD_Connection* c) {
  auto* e = static_cast<Estado*>(cls);
  auto p = std::make_shared<Peticion>();
  p->conexion = c;
  p->parando = &e->parando;
  p->uri = uri ? uri : "";
  {
    std::lock_guard lock(e->mu);
    e->peticiones.insert(p.get());
  }
  if (Conexion* k = conexion_de(c)) k->fase = Conexion::ocupada;
  // The heap Ref becomes req_cls and holds one owning reference. The worker closure and the
  // response callback each hold their own, so the Peticion lives until the last of them is
  // released.
  return new Ref(std::move(p));
}

// Clears conexion and espera under p.mu before the Ref is dropped. Because avisar_locked returns
// early on Espera::nada, a worker still running no longer resumes this finished connection, and
// notify_all makes a waiting worker recheck. The Conexion is then reset to wait for the next head
// on the same socket.
void TransporteMhd::Estado::peticion_terminada(void* cls, MHD_Connection* c, void** req_cls,
                                               MHD_RequestTerminationCode) {
  auto* e = static_cast<Estado*>(cls);
  auto* ref = static_cast<Ref*>(*req_cls);
  *req_cls = nullptr;
  if (ref) {
    Peticion& p = **ref;
    {
      std::lock_guard lock(p.mu);
      p.conexion = nullptr;
      p.espera = Peticion::Espera::nada;
      p.cv.notify_all();
    }
    {
      std::lock_guard lock(e->mu);
      e->peticiones.erase(&p);
    }
    delete ref;
  }
  if (Conexion* k = conexion_de(c)) {
    k->bytes_cuerpo = 0;
    k->esperar_cabeza();
  }
}

// A Conexion is created and registered with the Vigilante when a connection starts. Any other
// notification that finds one in the socket context unregisters and deletes it, then clears the
// context so a repeat finds nothing to delete.
void TransporteMhd::Estado::aviso_conexion(void* cls, MHD_Connection* c, void** socket_context,
                                           MHD_ConnectionNotificationCode code) {
  auto* e = static_cast<Estado*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* k = new Conexion;
    const MHD_ConnectionInfo* i = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    k->fd = i ? i->connect_fd : -1;
    k->esperar_cabeza();
    *socket_context = k;
    e->vigilante.alta(k);
  } else if (auto* k = static_cast<Conexion*>(*socket_context)) {
    e->vigilante.baja(k);
    delete k;
    *socket_context = nullptr;
  }
}

// Rebuilds the request head as raw HTTP text in p.cabeza: the 'METHOD uri VERSION' line, each
// header, then a blank line. The routes can then read it from the stream as they would from a
// socket.
void TransporteMhd::Estado::despachar(MHD_Connection* c, const Ref& ref, const char* metodo,
                                      const char* version) {
  Peticion& p = *ref;
  std::string& h = p.cabeza;
  h.append(metodo).append(" ").append(p.uri).append(" ").append(version).append("\r\n");
  std::vector<Campo> campos;
  MHD_get_connection_values_n(
      c, MHD_HEADER_KIND,
      [](void* cls, MHD_ValueKind, const char* clave, size_t n_clave, const char* valor,
         size_t n_valor) {
        static_cast<std::vector<Campo>*>(cls)->push_back({clave, n_clave, valor, n_valor});
        return MHD_YES;
      },
      &campos);
  const MHD_ConnectionInfo* tam =
      MHD_get_connection_info(c, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
  // The head's span is taken as header_size bytes starting at the method string. Without that info
  // the span is empty, and recuperar_nul changes nothing.
  recuperar_nul(campos, metodo, tam ? metodo + tam->header_size : metodo);
  for (const Campo& f : campos) {
    h.append(f.clave, f.n_clave).append(": ");
    if (f.valor) h.append(f.valor, f.n_valor);
    h.append("\r\n");
  }
  h.append("\r\n");
  const char* te = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Transfer-Encoding");
  // A chunked body reaches recibir_cuerpo already decoded, so this flag makes it re-frame the data
  // as chunks for the routes.
  p.troceado = te && ::strcasecmp(te, "chunked") == 0;
  if (const auto* i = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
    p.ip_remota = texto_ip(i->client_addr);
    p.puerto_remoto = puerto_de(i->client_addr);
  }
  if (const auto* i = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD)) {
    p.fd = i->connect_fd;
    sockaddr_storage local{};
    socklen_t n = sizeof local;
    if (::getsockname(p.fd, reinterpret_cast<sockaddr*>(&local), &n) == 0) {
      p.ip_local = texto_ip(reinterpret_cast<sockaddr*>(&local));
      p.puerto_local = puerto_de(reinterpret_cast<sockaddr*>(&local));
    }
  }
  // Set before queuing the work, so later acceso calls skip dispatch even if the worker has not
  // started yet.
  p.despachada = true;
  // The closure holds its own Ref. fijar_peticion_actual exposes the request to code that procesar
  // runs on this thread, such as cerrar_conexion_tras_respuesta. terminar runs even after an
  // exception, so the worker side is always marked finished.
  trabajadores.encolar([this, ref] {
    FlujoPeticion flujo(ref);
    fijar_peticion_actual(ref.get());
    try {
      procesar(flujo);
    } catch (...) {
      // The routes answer their own errors; anything else ends the connection below.
    }
    fijar_peticion_actual(nullptr);
    flujo.terminar();
  });
}

MHD_Result TransporteMhd::Estado::recibir_cuerpo(MHD_Connection* c, Peticion& p, const char* datos,
                                                 size_t* tamano) {
  const std::size_t n = *tamano;
  // Consumed input is dropped when all of it has been read, or when the read position reaches half
  // of kEntradaMax, so free space can be measured from the front.
  if (p.entrada_pos > 0 &&
      (p.entrada_pos == p.entrada.size() || p.entrada_pos >= kEntradaMax / 2)) {
    p.entrada.erase(0, p.entrada_pos);
    p.entrada_pos = 0;
  }
  const std::size_t pendiente = p.entrada_pendiente();
  const std::size_t libre = kEntradaMax > pendiente ? kEntradaMax - pendiente : 0;
  // In chunked mode each accepted piece is wrapped as a chunk, and 32 bytes are kept free for its
  // size line and closing CRLF. Example: 4096 bytes are stored as '1000', CRLF, the data, CRLF.
  constexpr std::size_t kMarco = 32;  // a chunk's size line and its closing CRLF
  std::size_t k = 0;
  if (!p.troceado) {
    k = std::min(n, libre);
  } else if (libre > kMarco) {
    k = std::min(n, libre - kMarco);
  }
  if (k > 0) {
    if (p.troceado) {
      char linea[24];
      const int m = std::snprintf(linea, sizeof linea, "%zx\r\n", k);
      p.entrada.append(linea, static_cast<std::size_t>(m));
    }
    p.entrada.append(datos, k);
    if (p.troceado) p.entrada.append("\r\n");
    p.cv.notify_all();
  }
  *tamano = n - k;
  Conexion* conn = conexion_de(c);
  if (conn) conn->bytes_cuerpo += k;
  // Bytes not taken stay counted in *tamano, and the library offers them again after resume.
  // Meanwhile the connection sleeps until avisar_locked sees entrada at or below half of
  // kEntradaMax, a reply head, a cut, or the worker's end.
  if (k < n) {
    // Full: the rest stays with the library until the worker has read enough.
    if (parando) return MHD_NO;
    p.suspender_locked(Peticion::Espera::entrada);
    if (conn) conn->fase = Conexion::ocupada;
  } else if (conn) {
    conn->fase = Conexion::cuerpo;
  }
  return MHD_YES;
}

// A known length gives a fixed-size response; otherwise MHD_SIZE_UNKNOWN is used. The response
// owns a further Ref, released by soltar_salida, so leer_salida still reaches the Peticion after
// peticion_terminada has deleted req_cls. Destroying r right after queuing only drops this
// function's reference to it.
MHD_Result TransporteMhd::Estado::encolar_respuesta(MHD_Connection* c, const Ref& ref) {
  Peticion& p = *ref;
  MHD_Response* r =
      MHD_create_response_from_callback(p.longitud ? *p.longitud : MHD_SIZE_UNKNOWN, 64 * 1024,
                                        &Estado::leer_salida, new Ref(ref), &Estado::soltar_salida);
  if (!r) return MHD_NO;
  for (const auto& [nombre, valor] : p.cabeceras) {
    MHD_add_response_header(r, nombre.c_str(), valor.c_str());
  }
  if (p.cerrar) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
  const MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(p.estado), r);
  MHD_destroy_response(r);
  p.encolada = true;
  if (Conexion* k = conexion_de(c)) k->fase = Conexion::ocupada;
  return ok;
}

// Called many times per request. Under p.mu, each call takes one step chosen by the flags:
// dispatch the head, drop leftover body after an early reply, queue the reply, feed body bytes,
// open the body once the worker asked, or mark the input finished and wait for the reply.
// Returning MHD_NO ends the connection; that happens on stop, on a cut, or when too much body has
// been dropped.
MHD_Result TransporteMhd::Estado::acceso(void* cls, MHD_Connection* c, const char*,
                                         const char* metodo, const char* version, const char* datos,
                                         size_t* tamano, void** req_cls) {
  auto* e = static_cast<Estado*>(cls);
  auto* ref = static_cast<Ref*>(*req_cls);
  if (!ref) return MHD_NO;
  Peticion& p = **ref;
  std::lock_guard lock(p.mu);
  if (e->parando || p.cortada) return MHD_NO;
  if (!p.despachada) {
    // The head is in: the worker sees it first, and answers at once or asks for the body.
    e->despachar(c, *ref, metodo, version);
    if (sin_cuerpo(c)) {
      // A reply queued now would end the connection (the library takes it as refusing a
      // body), so a request without one goes on to its final call and waits there.
      p.cabeza_resuelta = true;
      return MHD_YES;
    }
    // Suspended until the worker either answers or asks for the body, which avisar_locked checks
    // under Espera::trabajador.
    p.suspender_locked(Peticion::Espera::trabajador);
    return MHD_YES;
  }
  if (p.cabecera_lista && !p.encolada) {
    if (*tamano > 0) {
      // The reply came before the whole body: the rest is read and dropped, up to a bound.
      p.descartado += *tamano;
      *tamano = 0;
      // Example: with kDescarteMax at 1 MiB, a client that keeps sending after an early reply is
      // cut once 1048577 bytes have been dropped.
      return p.descartado > kDescarteMax ? MHD_NO : MHD_YES;
    }
    return e->encolar_respuesta(c, *ref);
  }
  if (p.encolada) {
    *tamano = 0;
    return MHD_YES;
  }
  if (*tamano > 0) return e->recibir_cuerpo(c, p, datos, tamano);
  // The first call without data after the worker has read past the head: the body is let in, and
  // the Conexion enters its body phase.
  if (!p.cabeza_resuelta) {
    // The worker reads past the head: let the body come.
    p.cabeza_resuelta = true;
    if (Conexion* k = conexion_de(c)) k->fase = Conexion::cuerpo;
    return MHD_YES;
  }
  // Input end is marked only once. In chunked mode the closing zero-size chunk is appended, so the
  // routes' chunked reader sees a complete body.
  if (!p.entrada_fin) {
    p.entrada_fin = true;
    if (p.troceado) p.entrada.append("0\r\n\r\n");
    p.cv.notify_all();
  }
  if (Conexion* k = conexion_de(c)) k->fase = Conexion::ocupada;
  // The connection sleeps until the reply head is ready; the next call then finds cabecera_lista
  // set and queues the reply.
  p.suspender_locked(Peticion::Espera::respuesta);
  return MHD_YES;
}

// Copies at most max bytes of pending output, clearing salida once it is fully drained and waking
// a writer blocked on kSalidaMax. With nothing pending, it ends the stream if the worker has
// finished; otherwise it suspends and returns 0 bytes until more output comes.
ssize_t TransporteMhd::Estado::leer_salida(void* cls, uint64_t pos, char* buf, size_t max) {
  Peticion& p = **static_cast<Ref*>(cls);
  std::lock_guard lock(p.mu);
  if (p.cortada || p.terminada()) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (const std::size_t hay = p.salida_pendiente(); hay > 0) {
    const std::size_t n = std::min(hay, max);
    std::memcpy(buf, p.salida.data() + p.salida_pos, n);
    p.salida_pos += n;
    if (p.salida_pos == p.salida.size()) {
      p.salida.clear();
      p.salida_pos = 0;
    }
    p.cv.notify_all();
    return static_cast<ssize_t>(n);
  }
  // Example: with a Content-Length of 100, if the worker finished after 60 bytes, pos 60 < 100, so
  // the reply ends with an error instead of a short body.
  if (p.salida_fin) {
    return p.longitud && pos < *p.longitud ? MHD_CONTENT_READER_END_WITH_ERROR
                                           : MHD_CONTENT_READER_END_OF_STREAM;
  }
  if (p.parando && p.parando->load()) return MHD_CONTENT_READER_END_WITH_ERROR;
  p.suspender_locked(Peticion::Espera::salida);
  return 0;
}

void TransporteMhd::Estado::soltar_salida(void* cls) { delete static_cast<Ref*>(cls); }

TransporteMhd::TransporteMhd(OpcionesTransporte opciones, Procesar procesar)
    : e_(std::make_unique<Estado>()) {
  e_->opciones = std::move(opciones);
  e_->procesar = std::move(procesar);
}

// parar returns at once when no daemon is running, so destroying a transport that was never
// started, or already stopped, does nothing more.
TransporteMhd::~TransporteMhd() { parar(); }

bool transporte_admite_tls() { return MHD_is_feature_supported(MHD_FEATURE_TLS) == MHD_YES; }

void TransporteMhd::iniciar() {
  Estado& e = *e_;
  if (e.demonio) return;
  const bool tls = !e.opciones.certificado_pem.empty();
  if (tls && !transporte_admite_tls()) {
    throw std::runtime_error("this libmicrohttpd cannot serve HTTPS");
  }
  const unsigned conexiones = preparar_descriptores();
  // The socket is bound here rather than by the library, so when port 0 asks for any free port the
  // real one can be read back below.
  e.escucha = escuchar(e.opciones.host, e.opciones.puerto);
  if (e.escucha < 0) {
    throw std::runtime_error("cannot listen on " + e.opciones.host + ":" +
                             std::to_string(e.opciones.puerto));
  }
  sockaddr_storage ss{};
  socklen_t n = sizeof ss;
  ::getsockname(e.escucha, reinterpret_cast<sockaddr*>(&ss), &n);
  e.puerto = puerto_de(reinterpret_cast<sockaddr*>(&ss));

  MHD_OptionItem tls_opciones[] = {
      {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(e.opciones.clave_pem.c_str())},
      {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(e.opciones.certificado_pem.c_str())},
      {MHD_OPTION_END, 0, nullptr}};
  MHD_OptionItem sin_opciones[] = {{MHD_OPTION_END, 0, nullptr}};
  unsigned banderas =
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_SUPPRESS_DATE_NO_CLOCK;
  if (tls) banderas |= MHD_USE_TLS;
  // parando is cleared and the Vigilante started before the daemon, whose connection callbacks
  // register with it. If the daemon fails, both steps are undone and the socket is closed.
  e.parando = false;
  e.vigilante.iniciar();
  e.demonio = MHD_start_daemon(
      banderas, 0, nullptr, nullptr, &Estado::acceso, &e, MHD_OPTION_LISTEN_SOCKET, e.escucha,
      MHD_OPTION_THREAD_POOL_SIZE, kHilosEventos, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      kMemoriaConexion, MHD_OPTION_CONNECTION_LIMIT, conexiones, MHD_OPTION_CONNECTION_TIMEOUT,
      kInactividadSegundos, MHD_OPTION_URI_LOG_CALLBACK, &Estado::nueva_peticion, &e,
      MHD_OPTION_NOTIFY_COMPLETED, &Estado::peticion_terminada, &e, MHD_OPTION_NOTIFY_CONNECTION,
      &Estado::aviso_conexion, &e, MHD_OPTION_ARRAY, tls ? tls_opciones : sin_opciones,
      MHD_OPTION_END);
  if (!e.demonio) {
    e.vigilante.parar();
    ::close(e.escucha);
    e.escucha = -1;
    throw std::runtime_error(tls ? "cannot load the TLS certificate or key"
                                 : "cannot start the HTTP server");
  }
}

// parando is set first, so a resumed connection's next acceso or leer_salida returns an end. Each
// request is marked cut, and avisar_locked resumes any suspended one, since cortada makes every
// wait ready. The daemon then stops before the Vigilante and the workers, and the listening socket
// closes last.
void TransporteMhd::parar() {
  Estado& e = *e_;
  if (!e.demonio) return;
  e.parando = true;
  {
    // Every suspended connection is resumed (and then ended) before the library stops.
    std::lock_guard lock(e.mu);
    for (Peticion* p : e.peticiones) {
      std::lock_guard plock(p->mu);
      p->cortada = true;
      p->avisar_locked();
    }
  }
  MHD_stop_daemon(e.demonio);
  e.demonio = nullptr;
  e.vigilante.parar();
  e.trabajadores.parar();
  ::close(e.escucha);
  e.escucha = -1;
}

int TransporteMhd::puerto() const { return e_->puerto; }
int TransporteMhd::socket_escucha() const { return e_->escucha; }

}  // namespace velquin::backend
