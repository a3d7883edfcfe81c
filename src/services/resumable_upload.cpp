#include "services/resumable_upload.h"

#include "base/base64.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <thread>

namespace velquin {
namespace {

using namespace std::chrono_literals;

const char* const kTusVersion = "1.0.0";
const std::string kRutaTus = "/storage/v1/upload/resumable";

// A token this close to its expiry is renewed before a request: a minute, plus the time a
// chunk takes at a slow 1 MiB/s.
constexpr std::int64_t kMargenTrozo = 60 + static_cast<std::int64_t>(kTamanoTrozoTus >> 20);
// The abandon request must not hold a cancel up for long.
constexpr auto kTiempoAbandono = 5s;
// Small requests (create, offset query) answer quickly or count as a failed try.
constexpr auto kTiempoPeticionCorta = 30s;

std::optional<std::uint64_t> numero(const std::optional<std::string>& texto) {
  if (!texto || texto->empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto r = std::from_chars(texto->data(), texto->data() + texto->size(), v);
  if (r.ec != std::errc{} || r.ptr != texto->data() + texto->size()) return std::nullopt;
  return v;
}

// scheme://authority of an absolute address, or nothing.
std::optional<std::string> origen(const std::string& url) {
  const auto esquema = url.find("://");
  if (esquema == std::string::npos) return std::nullopt;
  const auto barra = url.find('/', esquema + 3);
  return url.substr(0, barra);
}

}  // namespace

std::vector<std::chrono::milliseconds> esperas_reintento_por_defecto() {
  return {0ms, 1000ms, 3000ms, 5000ms, 10000ms};
}

std::optional<std::vector<std::chrono::milliseconds>> leer_esperas(const std::string& texto) {
  std::vector<std::chrono::milliseconds> esperas;
  std::size_t pos = 0;
  while (pos <= texto.size()) {
    const std::size_t coma = std::min(texto.find(',', pos), texto.size());
    std::string parte = texto.substr(pos, coma - pos);
    parte.erase(0, parte.find_first_not_of(' '));
    parte.erase(parte.find_last_not_of(' ') + 1);
    const auto v = numero(parte);
    if (!v || *v > 600'000) return std::nullopt;
    esperas.emplace_back(static_cast<std::chrono::milliseconds::rep>(*v));
    pos = coma + 1;
  }
  return esperas;
}

Reaccion reaccion_tus(const HttpResponse& r, long esperado, bool creacion) {
  if (!r.transporte_ok()) {
    // A local failure (the package could not be read) will not mend itself.
    return r.fallo.tipo == ErrorHttp::archivo_local ? Reaccion::fallar : Reaccion::reintentar;
  }
  if (r.estado == esperado) return Reaccion::hecho;
  if (r.estado >= 500 && r.estado <= 599) return Reaccion::reintentar;
  if (r.estado == 408 || r.estado == 429 || r.estado == 423) return Reaccion::reintentar;
  // 409 on a chunk is the server's lock or an offset it sees differently; on creation (and
  // when the finished object collides with one that exists) it is a duplicate name.
  if (r.estado == 409 && !creacion && r.cuerpo.find("already exists") == std::string::npos) {
    return Reaccion::reintentar;
  }
  return Reaccion::fallar;
}

std::string metadatos_tus(const std::vector<std::pair<std::string, std::string>>& pares) {
  std::string texto;
  for (const auto& [clave, valor] : pares) {
    if (!texto.empty()) texto += ',';
    texto += clave + ' ' + base64_encode(valor);
  }
  return texto;
}

std::uint64_t fin_trozo(std::uint64_t offset, std::uint64_t longitud) {
  return std::min(longitud, (offset / kTamanoTrozoTus + 1) * kTamanoTrozoTus);
}

SubidaReanudable::SubidaReanudable(Entorno entorno) : entorno_(std::move(entorno)) {}

HttpRequest SubidaReanudable::peticion(const std::string& metodo, const std::string& url) const {
  HttpRequest p;
  p.metodo = metodo;
  p.url = url;
  // Every request of the upload, the creation included, asks for a token that outlives a
  // chunk, so that the upload starts with one that will not run out half-way through a chunk.
  p.cabeceras = entorno_.cabeceras(kMargenTrozo);
  p.cabeceras.emplace_back("Tus-Resumable", kTusVersion);
  const Cancelacion* c = entorno_.cancelacion;
  if (c) p.abortar = [c] { return c->pedida(); };
  return p;
}

bool SubidaReanudable::esperar(std::chrono::milliseconds espera) const {
  const auto fin = std::chrono::steady_clock::now() + espera;
  while (!cancelado()) {
    const auto ahora = std::chrono::steady_clock::now();
    if (ahora >= fin) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(fin - ahora, 50ms));
  }
  return false;
}

bool SubidaReanudable::seguir_tras_fallo(const HttpResponse& r, Reaccion reaccion,
                                         std::size_t& fallos) {
  if (cancelado()) return false;
  // A refused token is renewed once, and the step is tried again at once.
  if (!renovado_ && r.transporte_ok() && entorno_.renovar_si_rechazado &&
      entorno_.renovar_si_rechazado(r)) {
    renovado_ = true;
    return true;
  }
  if (reaccion != Reaccion::reintentar || fallos >= entorno_.esperas.size()) return false;
  informar_reintento(fallos + 1);
  return esperar(entorno_.esperas[fallos++]);
}

void SubidaReanudable::informar(std::uint64_t almacenados) {
  if (almacenados <= informado_ && reintento_ == 0) return;
  informado_ = std::max(informado_, almacenados);
  reintento_ = 0;
  if (entorno_.progreso) entorno_.progreso(AvanceSubida{informado_, longitud_, 0, 0});
}

void SubidaReanudable::informar_reintento(std::size_t n) {
  reintento_ = static_cast<int>(n);
  if (entorno_.progreso) {
    entorno_.progreso(
        AvanceSubida{informado_, longitud_, reintento_, static_cast<int>(entorno_.esperas.size())});
  }
}

std::optional<std::string> SubidaReanudable::crear(const std::string& bucket,
                                                   const std::string& objeto,
                                                   std::uint64_t longitud, ResultadoTus& res) {
  std::size_t fallos = 0;
  while (!cancelado()) {
    HttpRequest p = peticion("POST", entorno_.url_base + kRutaTus);
    // The object's name is the bare package ID: no file name travels, and nothing is replaced.
    p.cabeceras.emplace_back("Upload-Length", std::to_string(longitud));
    p.cabeceras.emplace_back("Upload-Metadata",
                             metadatos_tus({{"bucketName", bucket},
                                            {"objectName", objeto},
                                            {"contentType", "application/octet-stream"}}));
    p.cabeceras.emplace_back("x-upsert", "false");
    p.tiempo_limite = kTiempoPeticionCorta;
    ++res.creaciones;
    HttpResponse r = entorno_.cliente->ejecutar(p);
    const Reaccion reaccion = reaccion_tus(r, 201, /*creacion=*/true);
    if (reaccion == Reaccion::hecho) {
      // The upload's address must lie on the project's own server: the user's token goes there.
      std::string ubicacion = r.cabecera("Location").value_or("");
      if (!ubicacion.empty() && ubicacion.front() == '/') {
        ubicacion = origen(entorno_.url_base).value_or("") + ubicacion;
      }
      const auto nuestro = origen(entorno_.url_base);
      if (!nuestro || origen(ubicacion) != nuestro ||
          ubicacion.find(kRutaTus + "/") == std::string::npos) {
        res.detalle = "el servidor no dio una dirección de subida válida";
        res.ultima = std::move(r);
        return std::nullopt;
      }
      return ubicacion;
    }
    if (!seguir_tras_fallo(r, reaccion, fallos)) {
      res.ultima = std::move(r);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool SubidaReanudable::abandonar(const std::string& ubicacion) {
  // Right after a chunk was cut off the server may still hold its lock until it has noticed
  // the broken request: ask again for a few seconds (a slow server took over one).
  const auto hasta = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < hasta) {
    HttpRequest p = peticion("DELETE", ubicacion);
    p.abortar = nullptr;  // the cancel is what this request serves
    p.tiempo_limite = kTiempoAbandono;
    const HttpResponse r = entorno_.cliente->ejecutar(p);
    if (!r.transporte_ok()) return false;
    if (r.estado == 204) return false;
    if (r.estado == 404 || r.estado == 410) return true;
    if (r.estado != 409 && r.estado != 423) return false;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

ResultadoTus SubidaReanudable::subir(const std::string& bucket, const std::string& objeto, int fd,
                                     std::uint64_t longitud) {
  ResultadoTus res;
  renovado_ = false;
  informado_ = 0;
  longitud_ = longitud;
  reintento_ = 0;
  const std::optional<std::string> ubicacion = crear(bucket, objeto, longitud, res);
  if (!ubicacion) {
    res.cancelada = cancelado();
    return res;
  }
  informar(0);  // a creation that needed retries has reconnected

  std::uint64_t offset = 0;
  // The end of the furthest chunk handed to the server: no offset it reports may lie beyond it,
  // so the upload can end only once every byte has gone out.
  std::uint64_t enviado_hasta = 0;
  std::size_t fallos = 0;
  bool consultar = false;  // the server's offset is unknown after a failed chunk
  while (true) {
    if (cancelado()) {
      res.objeto_quiza_guardado = abandonar(*ubicacion);
      res.cancelada = true;
      return res;
    }
    HttpResponse r;
    Reaccion reaccion = Reaccion::fallar;
    if (consultar) {
      HttpRequest p = peticion("HEAD", *ubicacion);
      p.tiempo_limite = kTiempoPeticionCorta;
      r = entorno_.cliente->ejecutar(p);
      reaccion = reaccion_tus(r, 200, /*creacion=*/false);
      if (reaccion == Reaccion::hecho) {
        const auto guardado = numero(r.cabecera("Upload-Offset"));
        if (!guardado || *guardado > enviado_hasta) {
          res.detalle = "el servidor no dio un desplazamiento válido";
          res.ultima = std::move(r);
          return res;
        }
        offset = *guardado;
        informar(offset);  // reconnected: the figure goes on from what the server holds
        consultar = false;
        continue;
      }
    } else {
      const std::uint64_t fin = fin_trozo(offset, longitud);
      HttpRequest p = peticion("PATCH", *ubicacion);
      p.cabeceras.emplace_back("Upload-Offset", std::to_string(offset));
      p.cabeceras.emplace_back("Content-Type", "application/offset+octet-stream");
      p.cuerpo_tramo = TramoArchivo{fd, offset, fin - offset};
      p.progreso = [this, offset](std::uint64_t enviados, std::uint64_t) {
        informar(offset + enviados);
      };
      enviado_hasta = std::max(enviado_hasta, fin);
      r = entorno_.cliente->ejecutar(p);
      reaccion = reaccion_tus(r, 204, /*creacion=*/false);
      if (reaccion == Reaccion::hecho) {
        const auto guardado = numero(r.cabecera("Upload-Offset"));
        // A chunk with bytes must move the offset on, and no further than its own end; only the
        // empty one at the end may leave it where it was.
        if (!guardado || *guardado < offset || *guardado > fin ||
            (*guardado == offset && fin > offset)) {
          res.detalle = "el servidor no dio un desplazamiento válido";
          res.ultima = std::move(r);
          return res;
        }
        offset = *guardado;
        informar(offset);
        fallos = 0;  // progress: the next trouble gets the whole schedule again
        if (offset == longitud) {
          res.ok = true;
          return res;
        }
        continue;
      }
      // A chunk cut short (a transport failure or a refusal) is aborted here, not by the server.
      if (r.fallo.tipo == ErrorHttp::abortada && cancelado()) continue;
    }
    if (!seguir_tras_fallo(r, reaccion, fallos)) {
      if (cancelado()) continue;  // abandoned at the top of the loop
      res.ultima = std::move(r);
      return res;
    }
    consultar = true;
  }
}

}  // namespace velquin
