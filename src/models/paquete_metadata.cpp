/*
 * Turns a package's public record into an ordered JSON object whose seven keys keep the order they
 * are inserted below.
 */
#include "models/paquete_metadata.h"

namespace velquin {

nlohmann::ordered_json PaqueteMetadata::to_dict() const {
  nlohmann::ordered_json row = nlohmann::ordered_json::object();
  row["id"] = id;
  row["tamano_bytes"] = tamano_bytes;
  row["creado_en"] = creado_en;
  row["expira_en"] = expira_en;
  row["descargas_actuales"] = descargas_actuales;
  row["limite_descargas"] = limite_descargas;
  row["estado"] = estado;
  return row;
}

}  // namespace velquin
