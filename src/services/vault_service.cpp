#include "services/vault_service.h"

#include "base/sqlite_db.h"
#include "services/archivo_privado.h"

#include <iostream>
#include <utility>

namespace velquin {
namespace {

// How long an operation waits for another connection (another screen or another process)
// that holds the file's lock before it gives up.
constexpr int kEsperaBloqueoMs = 5000;

// The file lists the names of the files sent: it is created 0600 wherever it is created.
// Every opening makes sure the table is there, so that a file removed while the program runs
// starts again as an empty history instead of failing every later call with "no such table".
sqlite::Database abrir(const std::string& ruta) {
  asegurar_archivo_privado(ruta);
  sqlite::Database db(ruta, kEsperaBloqueoMs);
  db.exec(
      "CREATE TABLE IF NOT EXISTS historial_envios ("
      "id TEXT PRIMARY KEY, nombre_archivo TEXT, fecha TEXT)");
  return db;
}

[[noreturn]] void relanzar(const char* que, const std::exception& e) {
  throw VaultError(std::string(que) + ": " + e.what());
}

}  // namespace

VaultService::VaultService(std::string db_path) : db_path_(std::move(db_path)) { _crear_tabla(); }

void VaultService::_crear_tabla() {
  try {
    (void)abrir(db_path_);
  } catch (const sqlite::Error& e) {
    relanzar("no se pudo preparar la bóveda local", e);
  }
}

void VaultService::registrar_envio(const std::string& id_archivo, const std::string& nombre_archivo,
                                   const std::string& fecha) {
  try {
    auto db = abrir(db_path_);
    db.prepare("INSERT INTO historial_envios (id, nombre_archivo, fecha) VALUES (?1, ?2, ?3)")
        .bind(1, id_archivo)
        .bind(2, nombre_archivo)
        .bind(3, fecha)
        .run();
  } catch (const sqlite::Error& e) {
    relanzar("no se pudo registrar el envío en la bóveda local", e);
  }
}

void VaultService::borrar_envio(const std::string& id_archivo) {
  try {
    auto db = abrir(db_path_);
    db.exec("PRAGMA secure_delete = ON");
    db.prepare("DELETE FROM historial_envios WHERE id = ?1").bind(1, id_archivo).run();
  } catch (const sqlite::Error& e) {
    relanzar("no se pudo borrar el envío de la bóveda local", e);
  }
}

std::vector<EntradaHistorial> VaultService::obtener_historial() const {
  try {
    auto db = abrir(db_path_);
    auto stmt =
        db.prepare("SELECT id, nombre_archivo, fecha FROM historial_envios ORDER BY fecha DESC");
    std::vector<EntradaHistorial> entradas;
    while (stmt.step()) {
      entradas.push_back({stmt.column_text(0), stmt.column_text(1), stmt.column_text(2)});
    }
    return entradas;
  } catch (const sqlite::Error& e) {
    relanzar("no se pudo leer la bóveda local", e);
  }
}

bool VaultService::limpiar_historial() {
  try {
    auto db = abrir(db_path_);
    // secure_delete makes SQLite overwrite the deleted content with zeros, so the names of
    // the files sent do not linger in the file's free pages after the wipe.
    db.exec("PRAGMA secure_delete = ON");
    db.exec("DELETE FROM historial_envios");
    return true;
  } catch (const std::exception& e) {
    std::cout << "Error al limpiar la bóveda local: " << e.what() << std::endl;
  } catch (...) {
    std::cout << "Error al limpiar la bóveda local: error desconocido" << std::endl;
  }
  return false;
}

}  // namespace velquin
