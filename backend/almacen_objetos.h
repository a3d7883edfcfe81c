#pragma once

// Storage's objects and the resumable uploads on their way to becoming objects: rows in the
// backend's database and files in its data directory. Every call needs the backend's lock
// (cerrado.h) except those that only name a file.

#include "base/sqlite_db.h"
#include "cerrado.h"
#include "local_backend.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velquin::backend {

struct ObjetoGuardado {
  std::filesystem::path archivo;
  std::int64_t tamano = 0;
  std::string content_type;
  std::string cache_control;
  std::string propietario;
};

struct SubidaReanudable {
  std::string id, bucket, name, version, content_type, cache_control, owner;
  std::int64_t length = 0;
  bool upsert = false;
  std::int64_t expires_at = 0;  // Unix seconds
};

// A resumable upload turned into an object: an offset query still answers for it until it
// would have expired, so a client whose last reply was lost learns that it is done.
struct SubidaTerminada {
  std::string owner;
  std::int64_t length = 0;
  std::int64_t expires_at = 0;
};

class AlmacenObjetos {
 public:
  AlmacenObjetos(sqlite::Database& db, std::filesystem::path objetos, std::filesystem::path subidas,
                 std::filesystem::path temporales);

  // Creates the tables of finished uploads (the others come with the backend's schema).
  void crear_tablas(const Cerrado&);

  // Whether the bucket exists, and its size limit (negative: none).
  [[nodiscard]] std::optional<std::int64_t> limite_bucket(const Cerrado&,
                                                          const std::string& bucket);
  // Owner of an existing object (empty for the service role's), or nothing.
  [[nodiscard]] std::optional<std::string> propietario(const Cerrado&, const std::string& bucket,
                                                       const std::string& name);
  [[nodiscard]] std::optional<ObjetoGuardado> objeto(const Cerrado&, const std::string& bucket,
                                                     const std::string& name);
  // Moves a finished file into place as the object (replacing an earlier one); the object's id.
  std::string guardar(const Cerrado&, const std::filesystem::path& archivo,
                      const std::string& bucket, const std::string& name, std::int64_t tamano,
                      const std::string& content_type, const std::string& cache_control,
                      const std::string& propietario);
  // Removes the object and its file; its row as storage lists it, or nothing when there was
  // none.
  std::optional<nlohmann::ordered_json> quitar(const Cerrado&, const std::string& bucket,
                                               const std::string& name);
  [[nodiscard]] std::vector<ObjectInfo> listar(const Cerrado&, const std::string& bucket);

  // A fresh name in the directory where standard uploads are written before they are whole.
  [[nodiscard]] std::filesystem::path archivo_temporal() const;

  // Records a new resumable upload with an empty part file, marked in progress.
  void crear_subida(const Cerrado&, const SubidaReanudable& u);
  [[nodiscard]] std::optional<SubidaReanudable> subida(const Cerrado&, const std::string& id);
  // Forgets an upload and its part file.
  void borrar_subida(const Cerrado&, const SubidaReanudable& u);
  enum class Final { guardado, ya_existe, ajeno };
  // Turns a complete upload into its object, unless an object of that name appeared meanwhile
  // that this upload may not replace (its part file is then dropped). The upload's record goes
  // either way.
  Final terminar_subida(const Cerrado&, const SubidaReanudable& u);
  [[nodiscard]] std::optional<SubidaTerminada> subida_terminada(const Cerrado&,
                                                                const std::string& id);

  // The upload's bytes so far. Only the request that holds the upload in progress writes them.
  [[nodiscard]] std::filesystem::path archivo_parcial(const SubidaReanudable& u) const;
  [[nodiscard]] std::int64_t desplazamiento(const SubidaReanudable& u) const;

  // A resumable upload with a request writing to it: a second one is refused.
  [[nodiscard]] bool en_curso(const Cerrado&, const std::string& id) const;
  void marcar_en_curso(const Cerrado&, const std::string& id);
  void liberar(const Cerrado&, const std::string& id);

 private:
  void recordar_terminada(const Cerrado&, const std::string& id, const SubidaTerminada& t);

  sqlite::Database& db_;
  std::filesystem::path objetos_;
  std::filesystem::path subidas_;
  std::filesystem::path temporales_;
  std::set<std::string> en_curso_;
};

}  // namespace velquin::backend
