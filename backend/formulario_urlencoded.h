#pragma once

// The body of an HTML form sent as application/x-www-form-urlencoded: name=value pairs joined
// by '&', '+' for a space and %XX for any other byte.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velquin::backend {

// The fields by name (the first of a repeated name counts), or nothing when an escape is not
// two hexadecimal digits.
[[nodiscard]] std::optional<std::map<std::string, std::string>> leer_formulario(
    std::string_view cuerpo);

// Whether the Content-Type names that form encoding (parameters such as charset allowed).
[[nodiscard]] bool es_formulario_urlencoded(std::string_view content_type);

}  // namespace velquin::backend
