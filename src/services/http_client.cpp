/*
 * Runs HTTP requests through one reused libcurl easy handle, and parses base addresses. HttpClient
 * keeps the handle in a heap-held Estado; each ejecutar call resets it, wires stack-local state
 * (EstadoEscritura, EstadoLectura, EstadoProgreso, the header vector) into libcurl's callbacks,
 * performs the transfer, and turns the outcome into an HttpResponse, mapping libcurl codes through
 * tipo_de. The callbacks therefore run only inside curl_easy_perform. Global initialisation must
 * precede any handle or URL object; the constructor and analizar_url both call
 * iniciar_curl_una_vez first.
 */
#include "services/http_client.h"

#include "base/descriptores.h"
#include "base/loopback.h"
#include "base/texto.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace velquin {
namespace {

struct LiberarCurl {
  void operator()(CURL* manejador) const noexcept { curl_easy_cleanup(manejador); }
};
struct LiberarLista {
  void operator()(curl_slist* lista) const noexcept { curl_slist_free_all(lista); }
};
struct LiberarUrl {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct LiberarTextoCurl {
  void operator()(char* texto) const noexcept { curl_free(texto); }
};
using CurlPtr = std::unique_ptr<CURL, LiberarCurl>;
using ListaPtr = std::unique_ptr<curl_slist, LiberarLista>;
using UrlPtr = std::unique_ptr<CURLU, LiberarUrl>;
using TextoCurl = std::unique_ptr<char, LiberarTextoCurl>;

// libcurl's global set-up is not thread-safe; do it once for the whole process.
void iniciar_curl_una_vez() {
  // The result is kept in a static, so a failed initialisation is reported again on every later
  // call, not only the first.
  static std::once_flag una_vez;
  static CURLcode resultado = CURLE_OK;
  std::call_once(una_vez, [] { resultado = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (resultado != CURLE_OK) {
    throw std::runtime_error(std::string("No se pudo iniciar libcurl: ") +
                             curl_easy_strerror(resultado));
  }
}

// What kind of failure libcurl's code stands for; the only place that reads those codes.
ErrorHttp tipo_de(CURLcode codigo) {
  switch (codigo) {
    case CURLE_OK:
      return ErrorHttp::ninguno;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return ErrorHttp::sin_conexion;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorHttp::tiempo_agotado;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return ErrorHttp::tls;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return ErrorHttp::conexion_cortada;
    case CURLE_ABORTED_BY_CALLBACK:
      return ErrorHttp::abortada;
    case CURLE_READ_ERROR:
      return ErrorHttp::archivo_local;
    // Codes not listed, such as a malformed URL or an unsupported protocol, land here.
    default:
      return ErrorHttp::otro;
  }
}

// Each piece curl asks for is read straight from the file into curl's own buffer.
constexpr long kBytesBufferSubida = 512 * 1024;

struct EstadoEscritura {
  std::string* cuerpo;
  std::size_t limite;
  bool cortado = false;
};

// Always reports the full n as taken, since returning less makes libcurl abort; bytes past the cap
// are dropped. Example: 10 bytes of room left and a 100-byte chunk append 10 bytes and set
// cortado.
std::size_t escribir_cuerpo(char* datos, std::size_t tamano, std::size_t cuenta, void* usuario) {
  auto* estado = static_cast<EstadoEscritura*>(usuario);
  const std::size_t n = tamano * cuenta;
  const std::size_t hueco = estado->limite - std::min(estado->limite, estado->cuerpo->size());
  if (n > hueco) estado->cortado = true;
  estado->cuerpo->append(datos, std::min(n, hueco));
  return n;
}

// The body comes either from a FILE (a whole file by path) or from a range of a descriptor.
struct EstadoLectura {
  std::FILE* archivo = nullptr;
  int fd = -1;
  std::uint64_t siguiente = 0;  // range: the next offset to read
  std::uint64_t quedan = 0;     // range: bytes still to send
  // Set before leer_cuerpo aborts, so ejecutar can tell a local read failure from a network one.
  int errno_lectura = 0;
};

std::size_t leer_cuerpo(char* buffer, std::size_t tamano, std::size_t cuenta, void* usuario) {
  auto* estado = static_cast<EstadoLectura*>(usuario);
  if (estado->archivo == nullptr) {
    // Asks for no more than the range still holds; once quedan reaches 0, returning 0 tells
    // libcurl the body is complete. Example: a 1000-byte range reads 1000 bytes into a 512 KiB
    // buffer in one call.
    const std::size_t pedidos =
        static_cast<std::size_t>(std::min<std::uint64_t>(tamano * cuenta, estado->quedan));
    if (pedidos == 0) return 0;
    ssize_t n = -1;
    do {
      n = ::pread(estado->fd, buffer, pedidos, static_cast<off_t>(estado->siguiente));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      // A file that shrank under us is as bad as a read error: the length was promised.
      estado->errno_lectura = n < 0 ? errno : EIO;
      return CURL_READFUNC_ABORT;
    }
    estado->siguiente += static_cast<std::uint64_t>(n);
    estado->quedan -= static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }
  // A short fread without a stream error is end of file and ends the upload; only a real error
  // aborts.
  const std::size_t n = std::fread(buffer, 1, tamano * cuenta, estado->archivo);
  if (n == 0 && std::ferror(estado->archivo)) {
    estado->errno_lectura = errno ? errno : EIO;
    return CURL_READFUNC_ABORT;
  }
  return n;
}

// ultimo_enviado starts at -1 so the first report, even of 0 bytes, goes through.
struct EstadoProgreso {
  const ProgresoHttp* aviso;
  const std::function<bool()>* abortar;
  curl_off_t ultimo_enviado = -1;
};

int informar_progreso(void* usuario, curl_off_t, curl_off_t, curl_off_t total_subida,
                      curl_off_t subido) {
  auto* estado = static_cast<EstadoProgreso*>(usuario);
  try {
    // abortar is polled on every call, even without a progress callback; a non-zero return makes
    // libcurl stop with CURLE_ABORTED_BY_CALLBACK, which tipo_de maps to abortada.
    if (*estado->abortar && (*estado->abortar)()) return 1;
    // Repeated calls with an unchanged sent count are not passed on to the callback.
    if (!*estado->aviso || subido == estado->ultimo_enviado) return 0;
    estado->ultimo_enviado = subido;
    (*estado->aviso)(static_cast<std::uint64_t>(subido), static_cast<std::uint64_t>(total_subida));
  } catch (...) {
    return 1;  // an exception must not cross libcurl; abort the transfer instead
  }
  return 0;
}

// Keeps the header lines of the last reply (an interim "100 Continue" starts a new list).
std::size_t leer_cabecera(char* datos, std::size_t tamano, std::size_t cuenta, void* usuario) {
  auto* cabeceras = static_cast<std::vector<std::pair<std::string, std::string>>*>(usuario);
  const std::size_t n = tamano * cuenta;
  // Line endings go first; the blank line closing the header block and any line starting with ':'
  // have no usable name and are ignored.
  std::string linea(datos, n);
  while (!linea.empty() && (linea.back() == '\n' || linea.back() == '\r')) linea.pop_back();
  if (linea.rfind("HTTP/", 0) == 0) {
    cabeceras->clear();
  } else if (const auto dos_puntos = linea.find(':');
             dos_puntos != std::string::npos && dos_puntos > 0) {
    // Only leading spaces and tabs are removed: "Name:  v" is stored as ("Name", "v").
    std::string valor = linea.substr(dos_puntos + 1);
    const auto primero = valor.find_first_not_of(" \t");
    valor = primero == std::string::npos ? std::string{} : valor.substr(primero);
    cabeceras->emplace_back(linea.substr(0, dos_puntos), std::move(valor));
  }
  return n;
}

bool tiene_cabecera(const HttpRequest& peticion, const std::string& nombre) {
  const std::string buscada = minusculas(nombre);
  return std::any_of(peticion.cabeceras.begin(), peticion.cabeceras.end(),
                     [&](const auto& c) { return minusculas(c.first) == buscada; });
}

// Nothing when libcurl reports the part absent or an error; libcurl's text is copied, then freed
// by TextoCurl.
std::optional<std::string> parte_url(CURLU* url, CURLUPart parte) {
  char* crudo = nullptr;
  if (curl_url_get(url, parte, &crudo, 0) != CURLUE_OK || crudo == nullptr) return std::nullopt;
  TextoCurl texto(crudo);
  return std::string(texto.get());
}

}  // namespace

std::optional<std::string> HttpResponse::cabecera(const std::string& nombre) const {
  const std::string buscada = minusculas(nombre);
  for (const auto& [n, v] : cabeceras) {
    if (minusculas(n) == buscada) return v;
  }
  return std::nullopt;
}

// The error buffer lives in the heap-held Estado, so the address libcurl keeps for it survives
// moving the HttpClient.
struct HttpClient::Estado {
  CurlPtr manejador;
  char texto_error[CURL_ERROR_SIZE] = {};
};

// Global set-up precedes curl_easy_init; a handle that cannot be created throws, so a built client
// always has one.
HttpClient::HttpClient(HttpClientOptions opciones) : opciones_(std::move(opciones)) {
  iniciar_curl_una_vez();
  estado_ = std::make_unique<Estado>();
  estado_->manejador.reset(curl_easy_init());
  if (!estado_->manejador) throw std::runtime_error("No se pudo crear el cliente HTTP.");
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

HttpResponse HttpClient::ejecutar(const HttpRequest& peticion) {
  HttpResponse respuesta;
  CURL* h = estado_->manejador.get();
  // Reset drops every option of the previous request but keeps its open connections.
  curl_easy_reset(h);
  // Cleared so the failure branch can tell whether libcurl wrote a message for this request.
  estado_->texto_error[0] = '\0';

  // The body file is opened before anything goes on the wire: an unreadable file sends nothing.
  ArchivoUnico archivo;
  curl_off_t tamano_cuerpo = 0;
  if (peticion.cuerpo_archivo) {
    archivo.reset(std::fopen(peticion.cuerpo_archivo->c_str(), "rb"));
    struct stat info {};
    std::string problema;
    if (!archivo) {
      problema = std::strerror(errno);
    } else if (fstat(fileno(archivo.get()), &info) != 0) {
      problema = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
      problema = "no es un archivo regular";
    }
    if (!problema.empty()) {
      respuesta.fallo = {ErrorHttp::archivo_local,
                         "No se pudo abrir el archivo a enviar: " + problema};
      return respuesta;
    }
    tamano_cuerpo = static_cast<curl_off_t>(info.st_size);
  }
  // A path body wins: the range is used only when no file was opened.
  const bool tramo = !archivo && peticion.cuerpo_tramo.has_value();
  if (tramo) tamano_cuerpo = static_cast<curl_off_t>(peticion.cuerpo_tramo->longitud);

  ListaPtr cabeceras;
  auto anadir_cabecera = [&](const std::string& linea) {
    // On success the returned pointer heads the same list, one entry longer, so the old head is
    // released, not freed twice; on failure the old list stays owned and is freed normally.
    curl_slist* siguiente = curl_slist_append(cabeceras.get(), linea.c_str());
    if (siguiente == nullptr) throw std::bad_alloc();
    (void)cabeceras.release();
    cabeceras.reset(siguiente);
  };
  for (const auto& [nombre, valor] : peticion.cabeceras) anadir_cabecera(nombre + ": " + valor);
  // No "Expect: 100-continue" round trip before a body: the server answers at once anyway.
  if (!tiene_cabecera(peticion, "Expect")) anadir_cabecera("Expect:");

  // libcurl reaches these locals through raw pointers, so they must outlive curl_easy_perform.
  EstadoEscritura escritura{&respuesta.cuerpo, opciones_.max_bytes_respuesta};
  EstadoLectura lectura;
  lectura.archivo = archivo.get();
  if (tramo) {
    lectura.fd = peticion.cuerpo_tramo->fd;
    lectura.siguiente = peticion.cuerpo_tramo->inicio;
    lectura.quedan = peticion.cuerpo_tramo->longitud;
  }
  EstadoProgreso progreso{&peticion.progreso, &peticion.abortar};

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, estado_->texto_error);
  curl_easy_setopt(h, CURLOPT_URL, peticion.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed; a 3xx comes back as the reply itself.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // libcurl raises no signals, which matters when requests run off the main thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(opciones_.tiempo_conexion.count()));
  // With the defaults, under 1 byte per second for 30 seconds aborts as tiempo_agotado.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, opciones_.bytes_minimos);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opciones_.tiempo_lento.count()));
  if (peticion.tiempo_limite) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(peticion.tiempo_limite->count()));
  }
  // Certificates and host names are always checked.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!opciones_.archivo_ca.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, opciones_.archivo_ca.c_str());
  }

  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, escribir_cuerpo);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &escritura);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, leer_cabecera);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &respuesta.cabeceras);

  const std::string metodo = peticion.metodo.empty() ? "GET" : peticion.metodo;
  if (metodo == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (archivo || tramo) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, leer_cuerpo);
    curl_easy_setopt(h, CURLOPT_READDATA, &lectura);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, tamano_cuerpo);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kBytesBufferSubida);
  } else if (metodo != "GET" && metodo != "DELETE") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, peticion.cuerpo.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(peticion.cuerpo.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  // DELETE, PUT, PATCH and other names keep the body set-up chosen above and only change the
  // request line's method.
  if (metodo != "GET" && metodo != "POST" && metodo != "HEAD") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, metodo.c_str());
  }
  // Without either callback progress stays off, and abortar is never polled.
  if (peticion.progreso || peticion.abortar) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, informar_progreso);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progreso);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, cabeceras.get());

  const CURLcode codigo = curl_easy_perform(h);
  // The handle must not keep pointers into this call's locals.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

  // Set even on failure, so a truncated body shows alongside the fault.
  respuesta.cuerpo_cortado = escritura.cortado;
  if (codigo != CURLE_OK) {
    if (lectura.errno_lectura != 0) {
      // The body file failed part-way: libcurl only saw its read being aborted.
      respuesta.fallo = {ErrorHttp::archivo_local,
                         "No se pudo leer el archivo a enviar: " +
                             std::string(std::strerror(lectura.errno_lectura))};
      return respuesta;
    }
    // libcurl's detailed text is preferred; an empty buffer falls back to the generic text for the
    // code.
    respuesta.fallo = {tipo_de(codigo), estado_->texto_error[0] != '\0'
                                            ? std::string(estado_->texto_error)
                                            : std::string(curl_easy_strerror(codigo))};
    return respuesta;
  }
  // Reached only when a reply arrived; a 4xx or 5xx is still a transport success, with its status
  // in estado.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &respuesta.estado);
  return respuesta;
}

std::optional<UrlInfo> analizar_url(const std::string& url) {
  iniciar_curl_una_vez();
  UrlPtr leida(curl_url());
  if (!leida) return std::nullopt;
  if (curl_url_set(leida.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;

  UrlInfo info;
  auto esquema = parte_url(leida.get(), CURLUPART_SCHEME);
  auto anfitrion = parte_url(leida.get(), CURLUPART_HOST);
  if (!esquema || !anfitrion || anfitrion->empty()) return std::nullopt;
  info.esquema = minusculas(*esquema);
  if (info.esquema != "http" && info.esquema != "https") return std::nullopt;
  // Any user, password, query or fragment rejects the address.
  if (parte_url(leida.get(), CURLUPART_USER) || parte_url(leida.get(), CURLUPART_PASSWORD) ||
      parte_url(leida.get(), CURLUPART_QUERY) || parte_url(leida.get(), CURLUPART_FRAGMENT)) {
    return std::nullopt;
  }

  const std::string texto_anfitrion = minusculas(*anfitrion);  // host names ignore case
  std::string desnudo = texto_anfitrion;
  if (desnudo.size() > 2 && desnudo.front() == '[' && desnudo.back() == ']') {
    desnudo = desnudo.substr(1, desnudo.size() - 2);
  }
  info.anfitrion = desnudo;
  info.local = es_loopback(desnudo);

  info.base = info.esquema + "://" + texto_anfitrion;
  // A port appears only when the address names one.
  if (auto puerto = parte_url(leida.get(), CURLUPART_PORT)) info.base += ":" + *puerto;
  std::string ruta = parte_url(leida.get(), CURLUPART_PATH).value_or("");
  while (!ruta.empty() && ruta.back() == '/') ruta.pop_back();
  info.base += ruta;
  return info;
}

}  // namespace velquin
