#pragma once

#include <string>

namespace velquin {

// The text with A-Z turned into a-z and every other byte kept: for names that protocols
// compare without case (header names, schemes, host names, e-mail addresses), never for
// words of a language.
[[nodiscard]] std::string minusculas(std::string texto);

}  // namespace velquin
