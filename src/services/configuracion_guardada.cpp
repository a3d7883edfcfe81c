#include "services/configuracion_guardada.h"

#include "services/dotenv.h"
#include "services/supabase_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace velquin {
namespace {

namespace fs = std::filesystem;

std::string sin_blancos(const std::string& texto) {
  constexpr std::string_view kBlancos = " \t\r\n";
  const auto primero = texto.find_first_not_of(kBlancos);
  if (primero == std::string::npos) return {};
  return texto.substr(primero, texto.find_last_not_of(kBlancos) - primero + 1);
}

// NAME="value" with the escapes the reader understands.
std::string linea(const char* nombre, const std::string& valor) {
  std::string out = std::string(nombre) + "=\"";
  for (const char c : valor) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"\n";
}

// The lines of the existing file that are not one of the two settings, each with its newline.
// A missing file gives none; an unreadable one is an error.
bool otras_lineas(const fs::path& archivo, std::string& conservadas, std::string& error) {
  std::ifstream entrada(archivo, std::ios::binary);
  if (!entrada) {
    struct stat info {};
    if (::lstat(archivo.c_str(), &info) != 0 && errno == ENOENT) return true;
    error = "no se puede leer el archivo " + archivo.string();
    return false;
  }
  for (std::string l; std::getline(entrada, l);) {
    const auto pares = analizar_dotenv(l);
    const bool ajuste = !pares.empty() && (pares.front().first == "SUPABASE_URL" ||
                                           pares.front().first == "SUPABASE_KEY");
    if (!ajuste) conservadas += l + "\n";
  }
  return true;
}

bool escribir_todo(int fd, const std::string& datos) {
  std::size_t hecho = 0;
  while (hecho < datos.size()) {
    const ssize_t n = ::write(fd, datos.data() + hecho, datos.size() - hecho);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    hecho += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes `datos` into a new 0600 file beside `archivo` and renames it over `archivo`.
std::string reemplazar(const fs::path& archivo, const std::string& datos) {
  const fs::path carpeta = archivo.has_parent_path() ? archivo.parent_path() : fs::path(".");
  std::string plantilla = (carpeta / (archivo.filename().string() + ".nuevo-XXXXXX")).string();
  // mkstemp creates the file exclusively with mode 0600, whatever the umask allows.
  const int fd = ::mkostemp(plantilla.data(), O_CLOEXEC);
  if (fd < 0)
    return "no se puede crear un archivo en " + carpeta.string() + ": " + std::strerror(errno);
  std::string error;
  if (!escribir_todo(fd, datos)) {
    error = std::string("no se puede escribir: ") + std::strerror(errno);
  } else if (::fsync(fd) != 0) {
    error = std::string("no se puede guardar en el disco: ") + std::strerror(errno);
  }
  if (::close(fd) != 0 && error.empty())
    error = std::string("no se puede cerrar: ") + std::strerror(errno);
  if (error.empty() && ::rename(plantilla.c_str(), archivo.c_str()) != 0) {
    error = "no se puede reemplazar " + archivo.string() + ": " + std::strerror(errno);
  }
  if (!error.empty()) {
    ::unlink(plantilla.c_str());
    return error;
  }
  // The rename itself reaches the disk with the folder's entry.
  const int dir = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::string problema_configuracion(const std::string& url, const std::string& clave) {
  AjustesSupabase ajustes;
  ajustes.url = sin_blancos(url);
  ajustes.clave = sin_blancos(clave);
  if (const char* ca = std::getenv("SUPABASE_CA_FILE")) ajustes.archivo_ca = ca;
  try {
    // The service's constructor is where the program checks its settings when it starts.
    const SupabaseService servicio(std::move(ajustes));
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

ResultadoGuardado guardar_configuracion(const std::string& url, const std::string& clave,
                                        const fs::path& archivo) {
  if (std::string problema = problema_configuracion(url, clave); !problema.empty()) {
    return {EstadoGuardado::no_valida, std::move(problema)};
  }
  const std::string u = sin_blancos(url);
  const std::string k = sin_blancos(clave);
  const std::string nuevas = linea("SUPABASE_URL", u) + linea("SUPABASE_KEY", k);
  // What the reader will make of the lines must be exactly the two values.
  const auto leidas = analizar_dotenv(nuevas);
  if (leidas.size() != 2 || leidas[0].second != u || leidas[1].second != k) {
    return {EstadoGuardado::no_valida,
            "Error: la dirección o la clave contienen caracteres que no se pueden guardar."};
  }

  std::string contenido;
  std::string error;
  if (!otras_lineas(archivo, contenido, error)) {
    return {EstadoGuardado::no_escrita, "Error: " + error + "."};
  }
  contenido += nuevas;
  if (error = reemplazar(archivo, contenido); !error.empty()) {
    return {EstadoGuardado::no_escrita,
            "Error: no se ha podido guardar la configuración: " + error + "."};
  }
  ::setenv("SUPABASE_URL", u.c_str(), 1);
  ::setenv("SUPABASE_KEY", k.c_str(), 1);
  return {EstadoGuardado::guardada, {}};
}

}  // namespace velquin
