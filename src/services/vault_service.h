#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace velquin {

// A failure of the local history that its caller must hear about (table creation, insert,
// listing). Carries a one-line description.
class VaultError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct EntradaHistorial {
  std::string id;
  std::string nombre_archivo;
  std::string fecha;
  bool operator==(const EntradaHistorial&) const = default;
};

// The local history of sends, table "historial_envios" in an SQLite file (by default
// "boveda_local.db" in the current working directory). Every operation opens, uses and
// closes its own connection.
// Any thread, also at once: it keeps nothing but the file's path, and SQLite's lock orders
// the connections (a busy file is waited for).
class VaultService {
 public:
  // Creates the table when missing; throws VaultError when the file cannot be used.
  explicit VaultService(std::string db_path = "boveda_local.db");

  // Throws VaultError.
  void registrar_envio(const std::string& id_archivo, const std::string& nombre_archivo,
                       const std::string& fecha);
  // Removes the entry of one send (a send withdrawn before its results were seen). Throws
  // VaultError.
  void borrar_envio(const std::string& id_archivo);
  // Newest first. Throws VaultError.
  [[nodiscard]] std::vector<EntradaHistorial> obtener_historial() const;
  // Deletes every row, overwriting the deleted content in the file. On failure prints
  // "Error al limpiar la bóveda local: {e}" and returns false; never throws.
  [[nodiscard]] bool limpiar_historial();

  [[nodiscard]] const std::string& db_path() const noexcept { return db_path_; }

 private:
  void _crear_tabla();
  std::string db_path_;
};

}  // namespace velquin
