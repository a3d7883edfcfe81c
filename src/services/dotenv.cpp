/*
 * Parses ".env" text into ordered NAME=value pairs and loads them into the process environment.
 * analizar_dotenv walks the text line by line, trimming with recortar, checking each name with
 * nombre_valido and decoding each value with leer_valor; a line any step rejects is dropped
 * silently. cargar_dotenv feeds the whole file to analizar_dotenv and calls setenv per pair,
 * remembering the names it wrote so later lines can override earlier ones while values set from
 * outside stay untouched.
 */
#include "services/dotenv.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

namespace velquin {
namespace {

constexpr std::string_view kEspacios = " \t\r";

// Trims spaces, tabs and carriage returns at both ends, so CRLF files read like LF ones: "  a b
// \t" becomes "a b", and an all-blank text becomes empty.
std::string_view recortar(std::string_view texto) {
  const auto primero = texto.find_first_not_of(kEspacios);
  if (primero == std::string_view::npos) return {};
  const auto ultimo = texto.find_last_not_of(kEspacios);
  return texto.substr(primero, ultimo - primero + 1);
}

// A digit is refused only in first position: "_A1" passes, "1A" and "A-B" fail.
bool nombre_valido(std::string_view nombre) {
  if (nombre.empty()) return false;
  for (std::size_t i = 0; i < nombre.size(); ++i) {
    const char c = nombre[i];
    const bool letra = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool cifra = c >= '0' && c <= '9';
    if (!(letra || (cifra && i > 0))) return false;
  }
  return true;
}

// Gives nothing only for an unclosed quote; an empty value after '=' yields an empty string, so
// the line is kept.
std::optional<std::string> leer_valor(std::string_view crudo) {
  const std::string_view valor = recortar(crudo);
  if (valor.empty()) return std::string{};
  const char comilla = valor.front();
  if (comilla == '\'') {
    const auto fin = valor.find('\'', 1);
    if (fin == std::string_view::npos) return std::nullopt;
    return std::string(valor.substr(1, fin - 1));
  }
  if (comilla == '"') {
    std::string salida;
    for (std::size_t i = 1; i < valor.size(); ++i) {
      const char c = valor[i];
      if (c == '"') return salida;
      // Unknown escapes keep both characters, so "a\qb" reads as a\qb, while \" does not close the
      // value.
      if (c == '\\' && i + 1 < valor.size()) {
        const char siguiente = valor[++i];
        switch (siguiente) {
          case 'n':
            salida += '\n';
            break;
          case 't':
            salida += '\t';
            break;
          case '"':
            salida += '"';
            break;
          case '\\':
            salida += '\\';
            break;
          default:
            salida += '\\';
            salida += siguiente;
            break;
        }
        continue;
      }
      salida += c;
    }
    return std::nullopt;  // no closing quote
  }
  // Unquoted: only a '#' right after a space or tab starts a comment, so "abc # note" gives "abc",
  // while "a#b" and a leading "#x" stay whole.
  std::string_view simple = valor;
  for (std::size_t i = 1; i < simple.size(); ++i) {
    if (simple[i] == '#' && (simple[i - 1] == ' ' || simple[i - 1] == '\t')) {
      simple = recortar(simple.substr(0, i));
      break;
    }
  }
  return std::string(simple);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> analizar_dotenv(const std::string& texto) {
  std::vector<std::pair<std::string, std::string>> pares;
  std::istringstream lineas(texto);
  std::string linea;
  bool primero = true;
  while (std::getline(lineas, linea)) {
    std::string_view vista = linea;
    // The byte-order mark is removed only from the first line, before trimming.
    if (primero && vista.substr(0, 3) == "\xEF\xBB\xBF") vista.remove_prefix(3);  // UTF-8 BOM
    primero = false;
    vista = recortar(vista);
    if (vista.empty() || vista.front() == '#') continue;
    if (vista.substr(0, 7) == "export ") vista = recortar(vista.substr(7));
    const auto igual = vista.find('=');
    if (igual == std::string_view::npos) continue;
    const std::string_view nombre = recortar(vista.substr(0, igual));
    if (!nombre_valido(nombre)) continue;
    auto valor = leer_valor(vista.substr(igual + 1));
    if (!valor) continue;
    pares.emplace_back(std::string(nombre), std::move(*valor));
  }
  return pares;
}

int cargar_dotenv(const std::string& ruta) {
  std::ifstream entrada(ruta, std::ios::binary);
  if (!entrada) return 0;
  std::ostringstream texto;
  texto << entrada.rdbuf();
  // Within the file a later line wins; a variable set before the file was read always wins.
  std::set<std::string> del_archivo;
  for (const auto& [nombre, valor] : analizar_dotenv(texto.str())) {
    // Example: with A unset, "A=1" then "A=2" sets 1, records A, then overwrites with 2; with A
    // already set beforehand, both lines are skipped.
    if (!del_archivo.contains(nombre) && std::getenv(nombre.c_str()) != nullptr) continue;
    // A name counts only once setenv succeeds, so the result is distinct names written, not lines.
    if (::setenv(nombre.c_str(), valor.c_str(), 1) == 0) del_archivo.insert(nombre);
  }
  const int puestas = static_cast<int>(del_archivo.size());
  return puestas;
}

}  // namespace velquin
