// The page a password-recovery link opens on the velquin-backend program, over loopback HTTP
// as a browser reaches it (no project key): the form for a live token, its submission setting
// the new password once, and every other link refused alike.

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "backend_command.h"
#include "base/sqlite_db.h"
#include "base/time_format.h"
#include "wait_until.h"

namespace velquin {
namespace {

using json = nlohmann::json;

constexpr const char* kFormulario = "/auth/v1/verify/nueva-contrasena";
constexpr const char* kTitulo = "Elige una contraseña nueva";
constexpr const char* kNoValido = "El enlace no es válido o ha caducado";
constexpr const char* kCambiada = "Contraseña cambiada";

std::string contenido(const std::filesystem::path& ruta) {
  std::ifstream in(ruta);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t apariciones(const std::string& texto, const std::string& buscado) {
  std::size_t n = 0;
  for (auto p = texto.find(buscado); p != std::string::npos; p = texto.find(buscado, p + 1)) ++n;
  return n;
}

// Every byte but the unreserved ones as %XX.
std::string escapar(const std::string& s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// application/x-www-form-urlencoded.
std::string codificar(const std::vector<std::pair<std::string, std::string>>& campos) {
  std::string cuerpo;
  for (const auto& [nombre, valor] : campos) {
    if (!cuerpo.empty()) cuerpo += '&';
    cuerpo += escapar(nombre) + "=" + escapar(valor);
  }
  return cuerpo;
}

struct Respuesta {
  int status = 0;
  httplib::Headers cabeceras;
  std::string cuerpo;
  [[nodiscard]] std::string cabecera(const char* nombre) const {
    const auto it = cabeceras.find(nombre);
    return it == cabeceras.end() ? std::string{} : it->second;
  }
};

Respuesta de(const httplib::Result& r) {
  if (!r) return {};
  return {r->status, r->headers, r->body};
}

class NuevaContrasena : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(servidor_.ok()); }

  [[nodiscard]] httplib::Client cliente() const {
    httplib::Client c("127.0.0.1", servidor_.port());
    c.set_read_timeout(std::chrono::seconds(30));
    return c;
  }

  // Calls of the auth service, with the project key as the desktop program sends them.
  Respuesta api(const std::string& ruta, const json& cuerpo) const {
    const httplib::Headers h{{"apikey", servidor_.key()}};
    return de(cliente().Post(ruta, h, cuerpo.dump(), "application/json"));
  }
  void registrar(const std::string& email, const std::string& contrasena) const {
    ASSERT_EQ(api("/auth/v1/signup", {{"email", email}, {"password", contrasena}}).status, 200);
  }
  // The refresh token of a fresh sign-in, or "" when the password is refused.
  std::string entrar(const std::string& email, const std::string& contrasena) const {
    const Respuesta r =
        api("/auth/v1/token?grant_type=password", {{"email", email}, {"password", contrasena}});
    return r.status == 200 ? json::parse(r.cuerpo).value("refresh_token", std::string{}) : "";
  }

  [[nodiscard]] std::vector<std::string> lineas_de_enlace() const {
    std::vector<std::string> lineas;
    std::istringstream in(contenido(servidor_.stdout_file()));
    for (std::string l; std::getline(in, l);) {
      if (l.find("password recovery link for ") != std::string::npos) lineas.push_back(l);
    }
    return lineas;
  }
  // Asks for a recovery link and reads its token from the program's output.
  std::string pedir_enlace(const std::string& email) const {
    const std::size_t antes = lineas_de_enlace().size();
    EXPECT_EQ(api("/auth/v1/recover", {{"email", email}}).status, 200);
    if (!test::wait_until([&] { return lineas_de_enlace().size() > antes; },
                          std::chrono::seconds(10))) {
      ADD_FAILURE() << "no link printed for " << email;
      return {};
    }
    const std::string linea = lineas_de_enlace().back();
    const auto inicio = linea.find("token=") + 6;
    return linea.substr(inicio, linea.find('&', inicio) - inicio);
  }

  // What a browser does: open the link (any query), send the form.
  Respuesta abrir(const std::string& consulta) const {
    return de(cliente().Get("/auth/v1/verify" + consulta));
  }
  Respuesta abrir_enlace(const std::string& token) const {
    return abrir("?token=" + token + "&type=recovery");
  }
  Respuesta enviar(const std::string& cuerpo,
                   const char* tipo = "application/x-www-form-urlencoded") const {
    return de(cliente().Post(kFormulario, cuerpo, tipo));
  }
  Respuesta enviar(const std::string& token, const std::string& contrasena,
                   const std::string& confirmacion) const {
    return enviar(
        codificar({{"token", token}, {"contrasena", contrasena}, {"confirmacion", confirmacion}}));
  }

  // Moves the token's expiry an hour into the past, straight in the program's database.
  void caducar(const std::string& token) const {
    sqlite::Database db((servidor_.data_dir() / "backend.db").string());
    auto st = db.prepare("SELECT COUNT(*) FROM recovery_tokens");
    ASSERT_TRUE(st.step());
    ASSERT_EQ(st.column_int(0), 1) << "one live token expected before " << token;
    db.prepare("UPDATE recovery_tokens SET expires_at = ?1").bind(1, ahora_unix() - 3600).run();
  }

  test::BackendCommand servidor_;
};

// The page's headers, the same for every page of the link.
void cabeceras_de_pagina(const Respuesta& r) {
  EXPECT_EQ(r.cabecera("Content-Type"), "text/html; charset=utf-8");
  const std::string csp = r.cabecera("Content-Security-Policy");
  for (const char* parte :
       {"default-src 'none'", "form-action 'self'", "frame-ancestors 'none'", "base-uri 'none'"}) {
    EXPECT_NE(csp.find(parte), std::string::npos) << parte << " in " << csp;
  }
  EXPECT_EQ(csp.find("unsafe"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("script-src"), std::string::npos) << csp;
  EXPECT_EQ(r.cabecera("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.cabecera("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(r.cabecera("Cache-Control"), "no-store");
  EXPECT_NE(r.cuerpo.find("<html lang=\"es\">"), std::string::npos);
  EXPECT_NE(r.cuerpo.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_EQ(r.cuerpo.find("<script"), std::string::npos);
}

void es_formulario(const Respuesta& r, const std::string& token) {
  cabeceras_de_pagina(r);
  EXPECT_NE(r.cuerpo.find(kTitulo), std::string::npos) << r.cuerpo;
  EXPECT_NE(r.cuerpo.find("<form method=\"post\" action=\"" + std::string(kFormulario) + "\">"),
            std::string::npos)
      << r.cuerpo;
  EXPECT_NE(r.cuerpo.find("<input type=\"hidden\" name=\"token\" value=\"" + token + "\">"),
            std::string::npos)
      << r.cuerpo;
  EXPECT_EQ(apariciones(r.cuerpo, "type=\"password\""), 2u);
  EXPECT_EQ(apariciones(r.cuerpo, "autocomplete=\"new-password\""), 2u);
  for (const char* id : {"contrasena", "confirmacion"}) {
    EXPECT_NE(r.cuerpo.find("<label for=\"" + std::string(id) + "\">"), std::string::npos) << id;
    EXPECT_NE(r.cuerpo.find("id=\"" + std::string(id) + "\""), std::string::npos) << id;
  }
  EXPECT_NE(r.cuerpo.find("<button type=\"submit\">"), std::string::npos);
}

void es_rechazo(const Respuesta& r) {
  EXPECT_GE(r.status, 400);
  EXPECT_LT(r.status, 500);
  cabeceras_de_pagina(r);
  EXPECT_NE(r.cuerpo.find(kNoValido), std::string::npos) << r.cuerpo;
  EXPECT_NE(r.cuerpo.find("Pide uno nuevo desde la aplicación"), std::string::npos);
  EXPECT_EQ(r.cuerpo.find("<form"), std::string::npos);
}

TEST_F(NuevaContrasena, TheLinkOpensTheFormWithoutSpendingTheToken) {
  registrar("ana@example.com", "antigua-1");
  const std::string token = pedir_enlace("ana@example.com");
  ASSERT_FALSE(token.empty());
  // Opened twice (a link preview, then the user): the form both times.
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    const Respuesta r = abrir_enlace(token);
    EXPECT_EQ(r.status, 200);
    es_formulario(r, token);
    EXPECT_EQ(r.cuerpo.find("role=\"alert\""), std::string::npos);
  }
}

TEST_F(NuevaContrasena, ANewPasswordIsSetOnceAndEndsTheOldSessions) {
  registrar("ana@example.com", "antigua-1");
  const std::string sesion_previa = entrar("ana@example.com", "antigua-1");
  ASSERT_FALSE(sesion_previa.empty());
  const std::string token = pedir_enlace("ana@example.com");

  // The recovery call still tells no one which addresses have an account.
  const Respuesta desconocida = api("/auth/v1/recover", {{"email", "nadie@example.com"}});
  EXPECT_EQ(desconocida.status, 200);
  EXPECT_EQ(json::parse(desconocida.cuerpo), json::object());

  const Respuesta r = enviar(token, "nueva-clave-2", "nueva-clave-2");
  EXPECT_EQ(r.status, 200);
  cabeceras_de_pagina(r);
  EXPECT_NE(r.cuerpo.find(kCambiada), std::string::npos) << r.cuerpo;
  EXPECT_EQ(r.cuerpo.find("nueva-clave-2"), std::string::npos);

  EXPECT_FALSE(entrar("ana@example.com", "nueva-clave-2").empty());
  EXPECT_TRUE(entrar("ana@example.com", "antigua-1").empty());
  // The session opened with the old password is over.
  const Respuesta refresco =
      api("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", sesion_previa}});
  EXPECT_EQ(refresco.status, 400) << refresco.cuerpo;

  // The same token again, whether the form is sent or the link opened: refused, and the
  // password stays the one set.
  es_rechazo(enviar(token, "tercera-clave-3", "tercera-clave-3"));
  es_rechazo(abrir_enlace(token));
  EXPECT_FALSE(entrar("ana@example.com", "nueva-clave-2").empty());

  // The program's output: the link line as before, nothing of the new password, no other
  // mention of the token, no line for the unknown address.
  const std::string salida = contenido(servidor_.stdout_file());
  EXPECT_EQ(salida.find("nueva-clave-2"), std::string::npos) << salida;
  EXPECT_EQ(salida.find("tercera-clave-3"), std::string::npos) << salida;
  EXPECT_EQ(apariciones(salida, token), 1u) << salida;
  EXPECT_EQ(salida.find("nadie@example.com"), std::string::npos) << salida;
  EXPECT_EQ(lineas_de_enlace().size(), 1u);
}

TEST_F(NuevaContrasena, UnusablePasswordsShowTheFormAgainAndChangeNothing) {
  registrar("ana@example.com", "antigua-1");
  const std::string token = pedir_enlace("ana@example.com");
  struct Caso {
    const char* que;
    std::string contrasena;
    std::string confirmacion;
    const char* aviso;
  };
  const std::vector<Caso> casos = {
      {"mismatch", "nueva-clave-2", "nueva-clave-3", "Las contraseñas no coinciden"},
      {"mismatch, one empty", "nueva-clave-2", "", "Las contraseñas no coinciden"},
      {"both empty", "", "", "Escribe la contraseña nueva"},
      {"five bytes", "k3y#5", "k3y#5", "al menos 6 caracteres"},
      {"73 bytes", std::string(73, 'x'), std::string(73, 'x'), "como mucho 72 caracteres"},
      {"markup is text", "<b>&", "<b>&", "al menos 6 caracteres"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    const Respuesta r = enviar(token, c.contrasena, c.confirmacion);
    EXPECT_EQ(r.status, 422);
    es_formulario(r, token);
    EXPECT_NE(r.cuerpo.find("role=\"alert\">"), std::string::npos) << r.cuerpo;
    EXPECT_NE(r.cuerpo.find(c.aviso), std::string::npos) << r.cuerpo;
    // What was typed is never written back into the page.
    if (!c.contrasena.empty()) {
      EXPECT_EQ(r.cuerpo.find(c.contrasena), std::string::npos) << r.cuerpo;
    }
  }
  EXPECT_FALSE(entrar("ana@example.com", "antigua-1").empty());
  // None of the refusals spent the token.
  EXPECT_EQ(enviar(token, "nueva-clave-2", "nueva-clave-2").status, 200);
  EXPECT_FALSE(entrar("ana@example.com", "nueva-clave-2").empty());
}

TEST_F(NuevaContrasena, OtherLinksAreRefusedAlikeAndChangeNothing) {
  registrar("ana@example.com", "antigua-1");
  const std::string sustituido = pedir_enlace("ana@example.com");
  const std::string token = pedir_enlace("ana@example.com");
  ASSERT_NE(sustituido, token);
  const std::string desconocido(32, 'A');
  const std::string ajeno = "\"><script>alert(1)</script>";

  struct Caso {
    const char* que;
    std::string consulta;
  };
  const std::vector<Caso> casos = {
      {"no query", ""},
      {"no token", "?type=recovery"},
      {"empty token", "?token=&type=recovery"},
      {"no type", "?token=" + token},
      {"another type", "?token=" + token + "&type=signup"},
      {"type in capitals", "?token=" + token + "&type=RECOVERY"},
      {"two tokens", "?token=" + token + "&token=" + desconocido + "&type=recovery"},
      {"unknown token", "?token=" + desconocido + "&type=recovery"},
      {"token cut short", "?token=" + token.substr(0, 31) + "&type=recovery"},
      {"token with markup", "?token=" + escapar(ajeno) + "&type=recovery"},
      {"replaced by a newer link", "?token=" + sustituido + "&type=recovery"},
  };
  std::string cuerpo_de_rechazo;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    const Respuesta r = abrir(c.consulta);
    es_rechazo(r);
    EXPECT_EQ(r.cuerpo.find("<script>"), std::string::npos);
    // One page for every refusal: it tells nothing about the token or the account.
    if (cuerpo_de_rechazo.empty()) cuerpo_de_rechazo = r.cuerpo;
    EXPECT_EQ(r.cuerpo, cuerpo_de_rechazo);
  }

  // The form refuses the same tokens, and anything it cannot read.
  const std::string bien = "&contrasena=nueva-clave-2&confirmacion=nueva-clave-2";
  const std::vector<std::pair<const char*, std::string>> formularios = {
      {"unknown token", "token=" + desconocido + bien},
      {"replaced token", "token=" + sustituido + bien},
      {"no token", bien.substr(1)},
      {"token with markup", "token=" + escapar(ajeno) + bien},
      {"broken escape", "token=" + token + bien + "%G1"},
  };
  for (const auto& [que, cuerpo] : formularios) {
    SCOPED_TRACE(que);
    const Respuesta r = enviar(cuerpo);
    es_rechazo(r);
    EXPECT_EQ(r.cuerpo, cuerpo_de_rechazo);
  }
  {
    SCOPED_TRACE("not a form");
    es_rechazo(enviar(
        json{{"token", token}, {"contrasena", "nueva-clave-2"}, {"confirmacion", "nueva-clave-2"}}
            .dump(),
        "application/json"));
  }
  {
    // The token belongs in the body: one in the address is not read.
    SCOPED_TRACE("token in the address");
    const Respuesta r = de(cliente().Post(std::string(kFormulario) + "?token=" + token,
                                          bien.substr(1), "application/x-www-form-urlencoded"));
    es_rechazo(r);
  }
  EXPECT_FALSE(entrar("ana@example.com", "antigua-1").empty());
  EXPECT_TRUE(entrar("ana@example.com", "nueva-clave-2").empty());
  // The live link still works after all that.
  EXPECT_EQ(abrir_enlace(token).status, 200);
}

TEST_F(NuevaContrasena, AnExpiredLinkIsRefused) {
  registrar("ana@example.com", "antigua-1");
  const std::string token = pedir_enlace("ana@example.com");
  ASSERT_EQ(abrir_enlace(token).status, 200);
  caducar(token);
  es_rechazo(abrir_enlace(token));
  es_rechazo(enviar(token, "nueva-clave-2", "nueva-clave-2"));
  EXPECT_FALSE(entrar("ana@example.com", "antigua-1").empty());
  EXPECT_TRUE(entrar("ana@example.com", "nueva-clave-2").empty());
}

TEST_F(NuevaContrasena, TwoSubmissionsOfOneTokenSetOnePassword) {
  registrar("ana@example.com", "antigua-1");
  const std::string token = pedir_enlace("ana@example.com");
  // Sent together: each may pass the first look at the token while the other is hashing.
  auto enviar_en_paralelo = [&](const std::string& contrasena) {
    return std::async(std::launch::async,
                      [this, token, contrasena] { return enviar(token, contrasena, contrasena); });
  };
  auto a = enviar_en_paralelo("primera-clave");
  auto b = enviar_en_paralelo("segunda-clave");
  const int status_a = a.get().status;
  const int status_b = b.get().status;
  EXPECT_EQ((status_a == 200) + (status_b == 200), 1) << status_a << " " << status_b;
  EXPECT_EQ((status_a == 400) + (status_b == 400), 1) << status_a << " " << status_b;
  // The password that works is the winner's, and only it.
  EXPECT_EQ(!entrar("ana@example.com", "primera-clave").empty(), status_a == 200);
  EXPECT_EQ(!entrar("ana@example.com", "segunda-clave").empty(), status_b == 200);
  EXPECT_TRUE(entrar("ana@example.com", "antigua-1").empty());
}

}  // namespace
}  // namespace velquin
