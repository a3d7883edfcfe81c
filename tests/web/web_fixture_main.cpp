// Sends files with the real controller to a local backend started here, for the browser test
// and the page's benchmark. Usage:
//
//   velquin_web_fixture NAME:BYTES[:caducado|:revocado] ...
//
// Each NAME:BYTES is a file of that many pseudo-random bytes, sent for 1 hour; with :caducado
// its row is registered with an expiry in the past (sealed, uploaded and inserted through the
// same service the controller uses). Prints one line "VELQUIN_WEB_FIXTURE {json}" with the
// page's address and, per name, the package ID, the access key, the original file's path and
// the path of the stored object, then serves until standard input closes. Meanwhile it answers
// one line per command read from standard input:
//
//   fila ID          -> "FILA {row}"             the package's metadata row (null if none)
//   rangos ID        -> "RANGOS [..]"            the Range header of every read of its object
//                                               ("" for a read without one), oldest first
//   cortar BYTES [N] -> "CORTAR"                 the next N downloads (1) break after BYTES bytes

#include "base/secure_random.h"
#include "base/time_format.h"
#include "controllers/app_controller.h"
#include "core/crypto_manager.h"
#include "local_backend_fixture.h"
#include "models/paquete_metadata.h"
#include "services/supabase_service.h"
#include "test_util.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using velquin::test::LocalBackendFixture;

struct Pedido {
  std::string nombre;
  std::uint64_t bytes = 0;
  bool caducado = false;
  bool revocado = false;  // sent, then revoked by its sender
};

Pedido leer_pedido(const std::string& texto) {
  const auto a = texto.find(':');
  if (a == std::string::npos || a == 0) throw std::invalid_argument("NAME:BYTES: " + texto);
  const auto b = texto.find(':', a + 1);
  Pedido p;
  p.nombre = texto.substr(0, a);
  p.bytes = std::stoull(texto.substr(a + 1, b == std::string::npos ? b : b - a - 1));
  if (b != std::string::npos) {
    const std::string bandera = texto.substr(b + 1);
    if (bandera != "caducado" && bandera != "revocado") {
      throw std::invalid_argument("unknown flag: " + texto);
    }
    p.caducado = bandera == "caducado";
    p.revocado = bandera == "revocado";
  }
  return p;
}

// Bytes that differ from file to file and do not compress, written in 1 MiB pieces.
void escribir_archivo(const std::string& ruta, std::uint64_t bytes, std::uint64_t semilla) {
  std::ofstream out(ruta, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> bloque(131072);
  std::uint64_t x = semilla * 0x9E3779B97F4A7C15ull + 1;
  while (bytes > 0) {
    for (auto& v : bloque) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = x;
    }
    const std::uint64_t n = std::min<std::uint64_t>(bytes, bloque.size() * 8);
    out.write(reinterpret_cast<const char*>(bloque.data()), static_cast<std::streamsize>(n));
    bytes -= n;
  }
  if (!out.flush()) throw std::runtime_error("cannot write " + ruta);
}

// The expired package: what the controller does, with an expiry an hour in the past.
std::pair<std::string, std::string> enviar_caducado(const velquin::Sesion& sesion,
                                                    const std::string& ruta, std::uint64_t bytes) {
  const std::string id = velquin::nuevo_uuid_v4();
  const std::string llave = velquin::nueva_llave_acceso();
  const auto paquete = velquin::CryptoManager().cifrar_archivo(ruta, llave);
  if (!paquete) throw std::runtime_error("cannot seal " + ruta);
  velquin::SupabaseService servicio(sesion);
  if (const auto subida = servicio.subir_archivo_cifrado(id, *paquete); !subida) {
    throw std::runtime_error("upload failed: " + subida.detalle);
  }
  const auto hace = velquin::ahora_utc() - std::chrono::hours(2);
  velquin::PaqueteMetadata fila{id, static_cast<std::int64_t>(bytes + 28),
                                velquin::hora_iso_utc(hace),
                                velquin::hora_iso_utc(hace + std::chrono::hours(1))};
  if (const auto registro = servicio.registrar_metadatos(fila.to_dict()); !registro) {
    throw std::runtime_error("insert failed: " + registro.detalle);
  }
  std::remove(paquete->c_str());
  return {id, llave};
}

}  // namespace

int main(int argc, char** argv) try {
  std::vector<Pedido> pedidos;
  for (int i = 1; i < argc; ++i) pedidos.push_back(leer_pedido(argv[i]));

  velquin::test::TempDir carpeta;
  velquin::test::ScopedChdir aqui(carpeta.path());  // the controller's history file goes here
  LocalBackendFixture backend;
  backend.export_settings();
  const velquin::Sesion sesion =
      backend.create_confirmed_user("remitente@example.com", "secreto123");

  nlohmann::ordered_json salida;
  salida["url"] = backend.url();
  salida["pagina"] = backend.url() + "/recibir/";
  salida["paquetes"] = nlohmann::ordered_json::object();
  std::uint64_t semilla = 1;
  for (const Pedido& p : pedidos) {
    const std::string ruta = carpeta.file(p.nombre + ".bin");
    escribir_archivo(ruta, p.bytes, semilla++);
    std::string id, llave;
    if (p.caducado) {
      std::tie(id, llave) = enviar_caducado(sesion, ruta, p.bytes);
    } else {
      velquin::AppController controlador(sesion);
      const velquin::ResultadoEnvio r = controlador.enviar_archivo(ruta, 1);
      if (!r) throw std::runtime_error("send of " + p.nombre + " failed: " + r.detalle);
      id = r.datos->id_paquete;
      llave = r.datos->llave_acceso;
      if (p.revocado && controlador.revocar_paquete(id).estado != velquin::Revocacion::revocado) {
        throw std::runtime_error("revoking " + p.nombre + " failed");
      }
    }
    std::string objeto;
    for (const auto& o : backend->objects("archivos-cifrados")) {
      if (o.name == id) objeto = o.file.string();
    }
    salida["paquetes"][p.nombre] = {
        {"id", id}, {"llave", llave}, {"archivo", ruta}, {"bytes", p.bytes}, {"objeto", objeto}};
  }
  std::cout << "VELQUIN_WEB_FIXTURE " << salida.dump() << std::endl;

  std::string linea;
  while (std::getline(std::cin, linea)) {
    const auto espacio = linea.find(' ');
    const std::string orden = linea.substr(0, espacio);
    const std::string arg = espacio == std::string::npos ? "" : linea.substr(espacio + 1);
    if (orden == "fila") {
      nlohmann::ordered_json fila = nullptr;
      for (const auto& r : backend->rows("archivos_seguros")) {
        if (r["id"] == arg) fila = r;
      }
      std::cout << "FILA " << fila.dump() << std::endl;
    } else if (orden == "rangos") {
      nlohmann::json rangos = nlohmann::json::array();
      for (const auto& r : backend->requests()) {
        if (r.method == "GET" && r.path.find("/storage/v1/object/") == 0 &&
            r.path.size() >= arg.size() &&
            r.path.compare(r.path.size() - arg.size(), arg.size(), arg) == 0) {
          rangos.push_back(r.header("Range").value_or(""));
        }
      }
      std::cout << "RANGOS " << rangos.dump() << std::endl;
    } else if (orden == "cortar") {
      const auto sp = arg.find(' ');
      backend->drop_next_download_after(
          std::stoll(arg.substr(0, sp)),
          sp == std::string::npos ? 1 : std::stoi(arg.substr(sp + 1)));
      std::cout << "CORTAR" << std::endl;
    } else {
      std::cout << "ERROR unknown command" << std::endl;
    }
  }
  return 0;
} catch (const std::exception& e) {
  std::cerr << "velquin_web_fixture: " << e.what() << "\n";
  return 1;
}
