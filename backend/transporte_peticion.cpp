/*
 * Holds the per-request handshake between a worker and the library's event thread, all under
 * Peticion::mu. The worker reads through FlujoPeticion, first the rebuilt head and then body bytes
 * from entrada via leer_cuerpo. It writes a reply head, which tomar_cabecera parses into status
 * and headers, and then body bytes into salida. Each change calls avisar_locked, which wakes
 * waiting threads and resumes the suspended connection once the condition it waits for holds.
 * terminar closes the worker's side.
 */
#include "transporte_peticion.h"

#include "base/texto.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>

namespace velquin::backend {
namespace {

// Set by the transport's worker around procesar, so code in the routes reaches its request without
// a parameter.
thread_local Peticion* tl_peticion = nullptr;

// How long a worker waits between looks at the stop switch while the body does not come.
constexpr auto kVistazo = std::chrono::milliseconds(200);

bool parando(const Peticion& p) { return p.parando && p.parando->load(); }

}  // namespace

// Affects only the request running on this thread. encolar_respuesta reads cerrar when it queues
// the reply, so a call after that point adds no Connection: close header.
void cerrar_conexion_tras_respuesta() {
  if (Peticion* p = tl_peticion) {
    std::lock_guard lock(p->mu);
    p->cerrar = true;
  }
}

Peticion* peticion_actual() { return tl_peticion; }
void fijar_peticion_actual(Peticion* p) { tl_peticion = p; }

// Example: a connection suspended on Espera::entrada with a full buffer resumes once the worker
// has read it down to kEntradaMax / 2; a cut or the worker's end makes any wait ready. espera is
// reset before resuming, so a later call does not resume the connection again.
void Peticion::avisar_locked() {
  cv.notify_all();
  if (espera == Espera::nada || terminada()) return;
  bool listo = cortada || trabajador_fin;
  switch (espera) {
    case Espera::trabajador:
      listo = listo || cuerpo_pedido || cabecera_lista;
      break;
    case Espera::entrada:
      listo = listo || cabecera_lista || entrada_pendiente() <= kEntradaMax / 2;
      break;
    case Espera::respuesta:
      listo = listo || cabecera_lista;
      break;
    case Espera::salida:
      listo = listo || salida_pendiente() > 0 || salida_fin;
      break;
    case Espera::nada:
      break;
  }
  if (!listo) return;
  espera = Espera::nada;
  MHD_resume_connection(conexion);
}

// Callers hold mu. espera records which condition a later avisar_locked must see before it resumes
// the connection.
void Peticion::suspender_locked(Espera motivo) {
  espera = motivo;
  MHD_suspend_connection(conexion);
}

// The first read sets cuerpo_pedido, which releases a connection held on Espera::trabajador so the
// body can start. Waits last 200 ms each, so a stop is noticed even without a notify. Returns 0
// only at a clean end of input, and -1 on a cut, a stop, or an end without it.
ssize_t leer_cuerpo(Peticion& p, char* ptr, std::size_t size) {
  std::unique_lock lock(p.mu);
  if (!p.cuerpo_pedido) {
    p.cuerpo_pedido = true;
    p.avisar_locked();
  }
  while (p.entrada_pendiente() == 0 && !p.entrada_fin && !p.cortada && !p.terminada()) {
    if (parando(p)) return -1;
    p.cv.wait_for(lock, kVistazo);
  }
  if (p.entrada_pendiente() == 0) return p.entrada_fin && !p.cortada ? 0 : -1;
  const std::size_t n = std::min(size, p.entrada_pendiente());
  std::memcpy(ptr, p.entrada.data() + p.entrada_pos, n);
  p.entrada_pos += n;
  if (p.entrada_pos == p.entrada.size()) {
    p.entrada.clear();
    p.entrada_pos = 0;
  }
  // Draining may free enough room for the library to deliver the rest of the body.
  if (p.espera == Peticion::Espera::entrada) p.avisar_locked();
  return static_cast<ssize_t>(n);
}

bool FlujoPeticion::is_writable() const {
  std::lock_guard lock(p_->mu);
  return !p_->cortada && !p_->terminada();
}

// Head bytes are served first; once they run out, every further read goes to the body.
ssize_t FlujoPeticion::read(char* ptr, size_t size) {
  Peticion& p = *p_;
  std::unique_lock lock(p.mu);
  if (p.cabeza_leida < p.cabeza.size()) {
    const std::size_t n = std::min(size, p.cabeza.size() - p.cabeza_leida);
    std::memcpy(ptr, p.cabeza.data() + p.cabeza_leida, n);
    p.cabeza_leida += n;
    return static_cast<ssize_t>(n);
  }
  lock.unlock();
  return leer_cuerpo(p, ptr, size);
}

// The status is the number after the first space and must lie in 100 to 999. Content-Length sets a
// fixed-length reply, and any Connection value containing close makes the connection close after
// it. Other headers pass on as written, with leading spaces trimmed from their values.
bool FlujoPeticion::tomar_cabecera() {
  Peticion& p = *p_;
  // "HTTP/1.1 200 OK"
  const auto fin_linea = cabeza_respuesta_.find("\r\n");
  const std::string linea = cabeza_respuesta_.substr(0, fin_linea);
  if (linea.size() < 12 || linea.compare(0, 5, "HTTP/") != 0) return false;
  const auto espacio = linea.find(' ');
  int estado = 0;
  const char* desde = linea.data() + espacio + 1;
  const auto r = std::from_chars(desde, linea.data() + linea.size(), estado);
  if (r.ec != std::errc{} || estado < 100 || estado > 999) return false;
  std::vector<std::pair<std::string, std::string>> cabeceras;
  std::optional<std::uint64_t> longitud;
  bool cerrar = false;
  for (std::size_t at = fin_linea + 2; at < cabeza_respuesta_.size();) {
    const auto fin = cabeza_respuesta_.find("\r\n", at);
    if (fin == std::string::npos || fin == at) break;
    const std::string l = cabeza_respuesta_.substr(at, fin - at);
    at = fin + 2;
    const auto dos_puntos = l.find(':');
    if (dos_puntos == std::string::npos) continue;
    std::string nombre = l.substr(0, dos_puntos);
    std::string valor = l.substr(dos_puntos + 1);
    while (!valor.empty() && valor.front() == ' ') valor.erase(valor.begin());
    const std::string clave = minusculas(nombre);
    if (clave == "content-length") {
      std::uint64_t v = 0;
      const auto rv = std::from_chars(valor.data(), valor.data() + valor.size(), v);
      if (rv.ec == std::errc{}) longitud = v;
      continue;
    }
    if (clave == "connection") {
      cerrar = cerrar || minusculas(valor).find("close") != std::string::npos;
      continue;
    }
    // The library frames the reply and keeps the connection itself.
    if (clave == "keep-alive" || clave == "transfer-encoding") continue;
    cabeceras.emplace_back(std::move(nombre), std::move(valor));
  }
  if (estado < 200) return true;  // an interim reply (100 Continue): the library sends its own
  std::lock_guard lock(p.mu);
  p.estado = estado;
  p.cabeceras = std::move(cabeceras);
  p.longitud = longitud;
  p.cerrar = p.cerrar || cerrar;
  // Setting cabecera_lista lets avisar_locked resume a connection that waits for the worker or for
  // the reply.
  p.cabecera_lista = true;
  p.avisar_locked();
  en_cuerpo_ = true;
  return true;
}

ssize_t FlujoPeticion::write(const char* ptr, size_t size) {
  if (!en_cuerpo_) {
    std::size_t usado = 0;
    while (usado < size && !en_cuerpo_) {
      // The reply head, up to its blank line; an interim reply's head is dropped.
      const std::size_t antes = cabeza_respuesta_.size();
      cabeza_respuesta_.append(ptr + usado, size - usado);
      const auto fin = cabeza_respuesta_.find("\r\n\r\n");
      if (fin == std::string::npos) {
        if (cabeza_respuesta_.size() > 1024 * 1024) return -1;
        return static_cast<ssize_t>(size);
      }
      cabeza_respuesta_.resize(fin + 4);
      // Counts the bytes of this call used by the head. Example: 10 bytes were buffered before and
      // 50 appended; if the blank line ends at 30, 20 bytes are used here. The other 30 go to the
      // body, or start another head after an interim reply.
      usado += fin + 4 - antes;
      if (!tomar_cabecera()) return -1;
      cabeza_respuesta_.clear();
    }
    if (usado == size) return static_cast<ssize_t>(size);
    ptr += usado;
    size -= usado;
    // With en_cuerpo_ now set, the recursive call writes the rest as body.
    const ssize_t resto = write(ptr, size);
    return resto < 0 ? resto : static_cast<ssize_t>(usado) + resto;
  }
  Peticion& p = *p_;
  std::unique_lock lock(p.mu);
  // Blocks while kSalidaMax or more bytes still wait for leer_salida, checking the stop switch
  // every 200 ms.
  while (p.salida_pendiente() >= kSalidaMax && !p.cortada && !p.terminada()) {
    if (parando(p)) return -1;
    p.cv.wait_for(lock, kVistazo);
  }
  if (p.cortada || p.terminada()) return -1;
  if (p.salida_pos > 0) {
    p.salida.erase(0, p.salida_pos);
    p.salida_pos = 0;
  }
  p.salida.append(ptr, size);
  p.avisar_locked();
  return static_cast<ssize_t>(size);
}

void FlujoPeticion::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = p_->ip_remota;
  port = p_->puerto_remoto;
}

void FlujoPeticion::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = p_->ip_local;
  port = p_->puerto_local;
}

void FlujoPeticion::terminar() {
  Peticion& p = *p_;
  std::lock_guard lock(p.mu);
  // Marking both ends lets leer_salida finish the stream and lets avisar_locked resume any wait.
  p.trabajador_fin = true;
  p.salida_fin = true;
  if (!p.cabecera_lista) p.cortada = true;  // nothing to answer with: the connection ends
  p.avisar_locked();
}

}  // namespace velquin::backend
