/*
 * Lowers only the bytes A-Z, one at a time, so multi-byte UTF-8 sequences and the locale never
 * affect the result.
 */
#include "base/texto.h"

namespace velquin {

std::string minusculas(std::string texto) {
  for (char& c : texto) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return texto;
}

}  // namespace velquin
