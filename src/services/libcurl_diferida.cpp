// libcurl, loaded when it is first needed instead of with the program. Loading libcurl and the
// libraries it pulls in (HTTP/2, IDN, Kerberos, LDAP, SSH, RTMP and their own dependencies)
// costs more page faults and relocations at start-up than any other library the program links
// besides Qt, and nothing on the first screen talks to the network. The program links these
// definitions in place of libcurl's; each forwards to libcurl, opened once with dlopen on first
// use, or earlier on a thread of its own through precargar_libcurl().
//
// Only the functions this program calls are here; calling another one fails at link time, and
// it is then added here. Should libcurl be missing, every call fails the way libcurl reports a
// failed initialisation.

#include "services/libcurl_diferida.h"

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

// curl.h wraps these two in macros of three arguments; the definitions below are variadic.
#undef curl_easy_setopt
#undef curl_easy_getinfo

#include <cstdarg>
#include <thread>

namespace {

using FuncionGenerica = void (*)();

struct Libcurl {
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  CURLU* (*url)() = nullptr;
  void (*url_cleanup)(CURLU*) = nullptr;
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int) = nullptr;
  void (*free)(void*) = nullptr;

  [[nodiscard]] bool lista() const noexcept { return free != nullptr; }
};

template <typename F>
bool resolver(void* biblioteca, F& funcion, const char* nombre) {
  funcion = reinterpret_cast<F>(::dlsym(biblioteca, nombre));
  return funcion != nullptr;
}

Libcurl cargar() {
  Libcurl l;
  void* b = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (b == nullptr) return l;
  // The library stays loaded for the program's life: nothing is closed.
  const bool todo =
      resolver(b, l.global_init, "curl_global_init") &&
      resolver(b, l.easy_init, "curl_easy_init") && resolver(b, l.easy_reset, "curl_easy_reset") &&
      resolver(b, l.easy_cleanup, "curl_easy_cleanup") &&
      resolver(b, l.easy_perform, "curl_easy_perform") &&
      resolver(b, l.easy_setopt, "curl_easy_setopt") &&
      resolver(b, l.easy_getinfo, "curl_easy_getinfo") &&
      resolver(b, l.easy_strerror, "curl_easy_strerror") &&
      resolver(b, l.slist_append, "curl_slist_append") &&
      resolver(b, l.slist_free_all, "curl_slist_free_all") && resolver(b, l.url, "curl_url") &&
      resolver(b, l.url_cleanup, "curl_url_cleanup") && resolver(b, l.url_set, "curl_url_set") &&
      resolver(b, l.url_get, "curl_url_get") && resolver(b, l.free, "curl_free");
  return todo ? l : Libcurl{};
}

const Libcurl& libcurl() {
  static const Libcurl l = cargar();
  return l;
}

}  // namespace

namespace velquin {

void precargar_libcurl() {
  std::thread([] { (void)libcurl(); }).detach();
}

}  // namespace velquin

extern "C" {

CURLcode curl_global_init(long flags) {
  const Libcurl& l = libcurl();
  return l.lista() ? l.global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const Libcurl& l = libcurl();
  return l.lista() ? l.easy_init() : nullptr;
}

void curl_easy_reset(CURL* h) {
  if (h != nullptr) libcurl().easy_reset(h);
}

void curl_easy_cleanup(CURL* h) {
  if (h != nullptr) libcurl().easy_cleanup(h);
}

CURLcode curl_easy_perform(CURL* h) {
  const Libcurl& l = libcurl();
  return l.lista() ? l.easy_perform(h) : CURLE_FAILED_INIT;
}

// The argument's type follows from the option's number: a long, an object or function
// pointer, or a curl_off_t.
CURLcode curl_easy_setopt(CURL* h, CURLoption opcion, ...) {
  const Libcurl& l = libcurl();
  if (!l.lista()) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, opcion);
  CURLcode r = CURLE_OK;
  const int tipo = static_cast<int>(opcion) / 10000 * 10000;
  if (tipo == CURLOPTTYPE_LONG) {
    r = l.easy_setopt(h, opcion, va_arg(args, long));
  } else if (tipo == CURLOPTTYPE_FUNCTIONPOINT) {
    r = l.easy_setopt(h, opcion, va_arg(args, FuncionGenerica));
  } else if (tipo == CURLOPTTYPE_OFF_T) {
    r = l.easy_setopt(h, opcion, va_arg(args, curl_off_t));
  } else {
    r = l.easy_setopt(h, opcion, va_arg(args, void*));  // object pointers and blobs
  }
  va_end(args);
  return r;
}

// Every kind of information is returned through a pointer.
CURLcode curl_easy_getinfo(CURL* h, CURLINFO dato, ...) {
  const Libcurl& l = libcurl();
  if (!l.lista()) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, dato);
  const CURLcode r = l.easy_getinfo(h, dato, va_arg(args, void*));
  va_end(args);
  return r;
}

const char* curl_easy_strerror(CURLcode codigo) {
  const Libcurl& l = libcurl();
  return l.lista() ? l.easy_strerror(codigo) : "libcurl no está disponible";
}

curl_slist* curl_slist_append(curl_slist* lista, const char* texto) {
  const Libcurl& l = libcurl();
  return l.lista() ? l.slist_append(lista, texto) : nullptr;
}

void curl_slist_free_all(curl_slist* lista) {
  if (lista != nullptr) libcurl().slist_free_all(lista);
}

CURLU* curl_url() {
  const Libcurl& l = libcurl();
  return l.lista() ? l.url() : nullptr;
}

void curl_url_cleanup(CURLU* u) {
  if (u != nullptr) libcurl().url_cleanup(u);
}

CURLUcode curl_url_set(CURLU* u, CURLUPart parte, const char* texto, unsigned int flags) {
  const Libcurl& l = libcurl();
  return l.lista() ? l.url_set(u, parte, texto, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* u, CURLUPart parte, char** texto, unsigned int flags) {
  const Libcurl& l = libcurl();
  return l.lista() ? l.url_get(u, parte, texto, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_free(void* p) {
  if (p != nullptr) libcurl().free(p);
}

}  // extern "C"
