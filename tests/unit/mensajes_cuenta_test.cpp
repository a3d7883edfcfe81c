// The Spanish messages of sign-in and sign-up failures, for the replies the local backend does
// not give: server failures, other error body forms, transport failures of every kind.

#include "services/mensajes_cuenta.h"

#include <gtest/gtest.h>

#include <string>

namespace velquin {
namespace {

const std::string kServidor =
    "El servidor ha tenido un problema: vuelve a intentarlo dentro de un rato.";
const std::string kInesperada =
    "El servidor ha dado una respuesta inesperada: vuelve a intentarlo más tarde.";
const std::string kIntentos =
    "Demasiados intentos seguidos: espera un momento y vuelve a intentarlo.";

HttpResponse respuesta(long estado, std::string cuerpo) {
  HttpResponse r;
  r.estado = estado;
  r.cuerpo = std::move(cuerpo);
  return r;
}

HttpResponse sin_respuesta(ErrorHttp tipo) {
  HttpResponse r;
  r.fallo = FalloHttp{tipo, "libcurl text"};
  return r;
}

struct Caso {
  const char* nombre;
  HttpResponse r;
  std::string mensaje;
};

TEST(MensajesCuenta, SignInFailures) {
  HttpResponse solo_cabecera = respuesta(400, "");
  solo_cabecera.cabeceras = {{"X-Sb-Error-Code", "email_not_confirmed"}};
  const Caso casos[] = {
      {"refused, legacy form",
       respuesta(400, R"({"code":400,"error_code":"invalid_credentials","msg":"x"})"),
       kCredencialesIncorrectas},
      {"refused, new form", respuesta(400, R"({"code":"invalid_credentials","message":"x"})"),
       kCredencialesIncorrectas},
      {"refused, OAuth form",
       respuesta(400, R"({"error":"invalid_grant","error_description":"x"})"),
       kCredencialesIncorrectas},
      {"unconfirmed, code in the header only", solo_cabecera,
       "Tu cuenta aún no está confirmada: abre el enlace del correo de confirmación y vuelve a "
       "intentarlo."},
      {"banned", respuesta(400, R"({"code":"user_banned","message":"User is banned"})"),
       "Esta cuenta está bloqueada y no puede entrar."},
      {"rate limited", respuesta(429, R"({"code":"over_request_rate_limit","message":"x"})"),
       kIntentos},
      {"server failure", respuesta(500, R"({"code":500,"error_code":"unexpected_failure"})"),
       kServidor},
      {"gateway page", respuesta(502, "<html>Bad Gateway</html>"), kServidor},
      {"key refused", respuesta(401, R"({"message":"Invalid API key"})"), kInesperada},
      {"not found", respuesta(404, "nothing here"), kInesperada},
      {"refused connection", sin_respuesta(ErrorHttp::sin_conexion), kSinConexionServidor},
      {"time-out", sin_respuesta(ErrorHttp::tiempo_agotado), kSinConexionServidor},
      {"cut off", sin_respuesta(ErrorHttp::conexion_cortada), kSinConexionServidor},
      {"bad certificate", sin_respuesta(ErrorHttp::tls), kConexionSeguraFallida},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(mensaje_fallo_inicio(c.r), c.mensaje);
  }
}

TEST(MensajesCuenta, SignUpFailures) {
  const Caso casos[] = {
      {"already registered, new form",
       respuesta(422, R"({"code":"user_already_exists","message":"User already registered"})"),
       "Ya existe una cuenta con ese correo: inicia sesión o recupera la contraseña."},
      {"longer minimum",
       respuesta(422,
                 R"({"code":"weak_password","message":"Password should be at least 10 characters.",
                         "weak_password":{"reasons":["length"]}})"),
       "La contraseña debe tener al menos 10 caracteres."},
      {"character classes",
       respuesta(422, R"({"code":"weak_password","message":"Password should contain ...",
                         "weak_password":{"reasons":["characters"]}})"),
       "La contraseña debe mezclar minúsculas, mayúsculas, números y símbolos."},
      {"leaked", respuesta(422, R"({"code":"weak_password","message":"Password is known",
                                   "weak_password":{"reasons":["pwned"]}})"),
       "Esa contraseña aparece en filtraciones conocidas: elige otra distinta."},
      {"password too long", respuesta(400, R"({"code":400,"error_code":"validation_failed",
                         "msg":"Password cannot be longer than 72 characters"})"),
       "La contraseña es demasiado larga: usa como mucho 72 caracteres."},
      {"address refused by the mail check",
       respuesta(
           400, R"({"code":"email_address_invalid","message":"Email address \"a@b\" is invalid"})"),
       "La dirección de correo no es válida."},
      {"address not authorised",
       respuesta(400, R"({"code":"email_address_not_authorized","message":"x"})"),
       "Este servidor no admite registros con esa dirección de correo."},
      {"server failure", respuesta(503, ""), kServidor},
      {"unknown refusal", respuesta(403, R"({"msg":"something new"})"),
       "El servidor no ha aceptado el registro: revisa los datos y vuelve a intentarlo."},
      {"time-out", sin_respuesta(ErrorHttp::tiempo_agotado), kSinConexionServidor},
      {"bad certificate", sin_respuesta(ErrorHttp::tls), kConexionSeguraFallida},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(mensaje_fallo_registro(c.r), c.mensaje);
  }
}

}  // namespace
}  // namespace velquin
