#pragma once

// What one call to the backend returns. Each call hands back its own outcome with its cause;
// the service keeps nothing about a past call, so no later call can report an earlier one's
// failure.

#include "services/causa_fallo.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velquin {

// A plain value; moved between threads freely.
struct ResultadoLlamada {
  // `ninguna` exactly when the call succeeded: a success cannot carry a cause.
  CausaFallo causa = CausaFallo::ninguna;
  // One line for diagnosis (status, the server's own message); empty after a success.
  std::string detalle;

  [[nodiscard]] bool ok() const noexcept { return causa == CausaFallo::ninguna; }
  [[nodiscard]] explicit operator bool() const noexcept { return ok(); }
};

// (success, message): what sign-up and sign-in tell the screens.
using ParResultado = std::pair<bool, std::string>;

// Sign-up and sign-in: the message for the screen beside the cause.
struct ResultadoOperacion : ResultadoLlamada {
  std::string mensaje;  // "Registro exitoso", "Login correcto", or the failure's text

  [[nodiscard]] ParResultado par() const { return {ok(), mensaje}; }
};

// The answer to a revocation.
enum class Revocacion {
  revocado,       // the package is withdrawn (or was already)
  no_autorizado,  // not this user's package, or no such package
  caducado,       // over already: expired
  agotado,        // over already: every download made
  fallo,          // no answer, or an error reply (the result's cause and detail say which)
};

struct ResultadoRevocacion : ResultadoLlamada {
  Revocacion estado = Revocacion::fallo;  // `fallo` exactly when the call failed
};

// What the server says about one of the signed-in user's packages (estado_mis_paquetes).
struct EstadoPaquete {
  std::string id;
  std::string estado;  // "activo", "agotado", "caducado", "revocado", ...
  std::int64_t descargas_actuales = 0;
  std::int64_t limite_descargas = 1;
  std::string expira_en;  // ISO 8601, as the server writes it
};

struct ResultadoEstados : ResultadoLlamada {
  // Those of the asked IDs that the signed-in user sent; empty when the call failed.
  std::vector<EstadoPaquete> estados;
};

}  // namespace velquin
