#pragma once

namespace velquin {

// Why a backend call failed, in the terms the user is told; the one-line technical detail
// (status, the server's own message) travels beside it for diagnosis.
enum class CausaFallo {
  ninguna,
  sin_conexion,      // no reply: no network, refused connection, time-out, TLS failure
  sesion_caducada,   // the user's token was refused and could not be renewed
  demasiado_grande,  // the package exceeds the project's size limit (413)
  rechazado,         // refused by the server: policies, duplicate, bad request
  servidor,          // the server failed (5xx)
  local,             // the call could not be made on this machine
};

}  // namespace velquin
