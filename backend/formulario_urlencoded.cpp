/*
 * Parses application/x-www-form-urlencoded bodies into a map from name to value, and recognizes
 * that media type in a Content-Type header. leer_formulario splits the body on '&', skips empty
 * pairs, splits each pair at its first '=' and decodes both sides with descodificar; one bad
 * escape rejects the whole body.
 */
#include "formulario_urlencoded.h"

#include "base/texto.h"

#include <algorithm>

namespace velquin::backend {
namespace {

int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> descodificar(std::string_view texto) {
  std::string out;
  out.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Two characters must follow the '%': with size 5, a '%' at i=3 gives i+2=5, which is out of
      // range and rejected.
      if (i + 2 >= texto.size()) return std::nullopt;
      const int alto = valor_hex(texto[i + 1]);
      const int bajo = valor_hex(texto[i + 2]);
      if (alto < 0 || bajo < 0) return std::nullopt;
      // A decoded byte may be any value, including NUL or a byte that is not valid UTF-8.
      out += static_cast<char>(alto * 16 + bajo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::map<std::string, std::string>> leer_formulario(std::string_view cuerpo) {
  std::map<std::string, std::string> campos;
  std::size_t inicio = 0;
  // Using <= lets the text after the last '&' be read. fin then equals the size and inicio moves
  // past it, ending the loop; an empty body yields an empty map.
  while (inicio <= cuerpo.size()) {
    const std::size_t fin = std::min(cuerpo.find('&', inicio), cuerpo.size());
    const std::string_view par = cuerpo.substr(inicio, fin - inicio);
    inicio = fin + 1;
    if (par.empty()) continue;
    const std::size_t igual = par.find('=');
    const auto nombre = descodificar(par.substr(0, igual));
    // A name without '=' gets an empty value: "a&b=1" gives a as "" and b as "1".
    const auto valor =
        descodificar(igual == std::string_view::npos ? std::string_view{} : par.substr(igual + 1));
    if (!nombre || !valor) return std::nullopt;
    campos.emplace(*nombre, *valor);
  }
  return campos;
}

bool es_formulario_urlencoded(std::string_view content_type) {
  // Only the part before ';' is compared, lowercased and trimmed of spaces and tabs, so "
  // Application/X-WWW-Form-Urlencoded ; charset=utf-8" matches.
  const std::string tipo = minusculas(std::string(content_type.substr(0, content_type.find(';'))));
  std::string_view t = tipo;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t == "application/x-www-form-urlencoded";
}

}  // namespace velquin::backend
