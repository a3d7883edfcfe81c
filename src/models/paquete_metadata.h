#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace velquin {

// The public record of one sealed package: the only thing about a send that reaches the
// backend's database. It never carries a file name, a key or a password.
// A plain value: any thread.
struct PaqueteMetadata {
  std::string id;
  std::int64_t tamano_bytes = 0;
  std::string creado_en;
  std::string expira_en;
  std::int64_t descargas_actuales = 0;
  std::int64_t limite_descargas = 1;
  std::string estado = "activo";

  // The row form: exactly the seven keys above, in this order, integers as integers.
  [[nodiscard]] nlohmann::ordered_json to_dict() const;
};

}  // namespace velquin
