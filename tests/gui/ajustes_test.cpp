// The settings form of the start-up error screen: offered when the backend settings are missing
// or refused, it refuses what start-up refuses (naming the field), and saves a 0600 ".env" in
// the working folder that the next start reads, then opens the login screen.

#include "shell_fixture.h"

#include <QAccessible>
#include <QLineEdit>

#include <sys/stat.h>

#include <fstream>
#include <ostream>
#include <sstream>

namespace velquin::test {
namespace {

namespace fs = std::filesystem;

// header.payload.signature with the role in the payload (signature not checked by anyone here).
std::string jwt_con_rol(const std::string& rol) {
  // The payload is base64url without '=' padding, as JWT segments are written. The header segment
  // before it is a fixed string.
  const std::string carga =
      QByteArray::fromStdString(R"({"iss":"supabase","role":")" + rol + R"("})")
          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
          .toStdString();
  return "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9." + carga + ".firma";
}

// Reads the whole file into a string. A file that cannot be opened reads as empty.
std::string leer(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test starts with no backend settings in the environment, so start-up fails and shows the
// error screen with its settings form.
class AjustesTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Unset here, whatever the surrounding environment holds, so every test meets the same
    // start-up failure. Tests that need settings set them again before abrir().
    env_.unset("SUPABASE_URL").unset("SUPABASE_KEY").unset("SUPABASE_CA_FILE");
  }
  views::CampoTexto* url() { return campo("ajustes_url"); }
  views::CampoTexto* clave() { return campo("ajustes_clave"); }
  // Both fields are emptied first, so the typed text replaces what the form showed instead of
  // adding to it.
  void rellenar(const std::string& u, const std::string& k) {
    url()->setText(QString());
    clave()->setText(QString());
    escribir(url(), QString::fromStdString(u));
    escribir(clave(), QString::fromStdString(k));
  }
  // Returns empty when the paragraph is missing or hidden, so a test never reads a refusal that is
  // not on show.
  QString error(const char* nombre) {
    auto* p = w<views::Parrafo>(QString::fromLatin1(nombre));
    return p && p->isVisible() ? p->text() : QString();
  }
  fs::path env_file() const { return dir_.path() / ".env"; }
};

// Without settings the window has no screen (pantalla() is null), only the failure text and the
// form below it.
TEST_F(AjustesTest, TheErrorScreenOffersTheFormWithoutSettings) {
  abrir();
  EXPECT_EQ(ventana->pantalla(), nullptr);
  EXPECT_EQ(ventana->fallo(), QStringLiteral("Error: Credenciales no configuradas."));
  ASSERT_TRUE(url() && clave());
  EXPECT_TRUE(url()->isVisible());
  EXPECT_EQ(url()->opciones().etiqueta, QStringLiteral("Dirección del proyecto"));
  EXPECT_EQ(clave()->opciones().etiqueta, QStringLiteral("Clave pública"));
  // The key is typed like a password: hidden until revealed.
  EXPECT_EQ(clave()->editor()->echoMode(), QLineEdit::Password);
  ASSERT_TRUE(pulsar("ajustes_clave_revelar"));
  EXPECT_EQ(clave()->editor()->echoMode(), QLineEdit::Normal);
  ASSERT_TRUE(pulsar("ajustes_clave_revelar"));
  EXPECT_EQ(clave()->editor()->echoMode(), QLineEdit::Password);
  auto* guardar = w<QAbstractButton>(QStringLiteral("ajustes_guardar"));
  ASSERT_TRUE(guardar);
  EXPECT_EQ(guardar->text(), QStringLiteral("Guardar y continuar"));

  // At the smallest window the button can be scrolled to.
  ventana->resize(900, 600);
  // The layout must settle after the resize before the button's place is measured against the
  // viewport.
  ASSERT_TRUE(esperar_quieto(*ventana));
  auto* area = ventana->findChild<QScrollArea*>();
  ASSERT_TRUE(area);
  area->ensureWidgetVisible(guardar);
  const QRect boton(guardar->mapTo(area->viewport(), QPoint()), guardar->size());
  // The whole button rectangle, not just its corner, must lie inside the viewport after scrolling.
  EXPECT_TRUE(area->viewport()->rect().contains(boton));
}

// Tab must move through the URL field, the key field, its reveal toggle and the save button, in
// that order.
TEST_F(AjustesTest, TheFormWorksByKeyboardAndReadsItsErrorsWithTheField) {
  abrir();
  ventana->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(ventana.get()));
  // Accessibility is switched on so the field's name and description can be read through its
  // interface. It is switched off at the end so later tests run without it.
  QAccessible::setActive(true);
  url()->editor()->setFocus(Qt::TabFocusReason);
  QStringList vistos{QApplication::focusWidget()->objectName()};
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    vistos << QApplication::focusWidget()->objectName();
  }
  EXPECT_EQ(vistos, (QStringList{"ajustes_url_editor", "ajustes_clave_editor",
                                 "ajustes_clave_revelar", "ajustes_guardar"}));
  QAccessibleInterface* campo_url = QAccessible::queryAccessibleInterface(url()->editor());
  EXPECT_EQ(campo_url->text(QAccessible::Name), QStringLiteral("Dirección del proyecto"));

  // Space on the button saves; the refusal is read with the field, which takes the focus.
  escribir(url(), QStringLiteral("http://proyecto.example.org"));
  escribir(clave(), QStringLiteral("sb_publishable_abc"));
  w<QWidget>(QStringLiteral("ajustes_guardar"))->setFocus(Qt::TabFocusReason);
  // Space activates the focused button as a click would.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  // After a refusal, the focus goes back to the field the refusal concerns.
  EXPECT_EQ(QApplication::focusWidget(), url()->editor());
  EXPECT_TRUE(campo_url->text(QAccessible::Description)
                  .startsWith(QStringLiteral("Dirección del proyecto: SUPABASE_URL usa http://")))
      << campo_url->text(QAccessible::Description).toStdString();
  QAccessible::setActive(false);
}

// One refused pair of settings: the URL and key typed in, and where and how the refusal must show.
struct CasoRechazo {
  const char* nombre;
  std::string url;
  std::string clave;
  const char* campo_error;  // the line that must show the refusal
  const char* contiene;     // a part of it
};

// Lets gtest print a failing case by its name instead of by the bytes of the struct.
void PrintTo(const CasoRechazo& c, std::ostream* os) { *os << c.nombre; }

class AjustesRechazoTest : public AjustesTest, public ::testing::WithParamInterface<CasoRechazo> {};

TEST_P(AjustesRechazoTest, RefusesWhatStartUpRefusesUnderTheFieldItConcerns) {
  const CasoRechazo& c = GetParam();
  // A .env with known content: it must read back byte for byte after the refusal, proving nothing
  // was written.
  std::ofstream(env_file()) << "# mis ajustes\n";
  abrir();
  rellenar(c.url, c.clave);
  ASSERT_TRUE(pulsar("ajustes_guardar"));
  const QString texto = error(c.campo_error);
  EXPECT_TRUE(texto.contains(QString::fromUtf8(c.contiene))) << texto.toStdString();
  // The refusal text must begin with the label of the field it sits under.
  const QString nombre_campo = std::string(c.campo_error) == "ajustes_url_error"
                                   ? QStringLiteral("Dirección del proyecto")
                                   : QStringLiteral("Clave pública");
  EXPECT_TRUE(texto.startsWith(nombre_campo)) << texto.toStdString();
  // Nothing written, nothing set, still on the error screen.
  EXPECT_EQ(leer(env_file()), "# mis ajustes\n");
  // A refused save must leave SUPABASE_URL unset in the process environment.
  EXPECT_EQ(std::getenv("SUPABASE_URL"), nullptr);
  EXPECT_EQ(ventana->pantalla(), nullptr);
  EXPECT_FALSE(ventana->fallo().isEmpty());
}

// The empty prefix plus the name generator make each case's test name its nombre field. The
// look-alike host begins with a loopback address but its host is under example.org, so plain http
// is still refused. A key of only spaces counts as empty.
INSTANTIATE_TEST_SUITE_P(
    , AjustesRechazoTest,
    ::testing::Values(CasoRechazo{"PlainHttpAwayFromThisMachine", "http://proyecto.example.org",
                                  "velquin-test-project-key", "ajustes_url_error", "http://"},
                      CasoRechazo{"PlainHttpToALookAlikeHost", "http://127.0.0.1.example.org:54321",
                                  "velquin-test-project-key", "ajustes_url_error", "http://"},
                      CasoRechazo{"NotAnAddress", "proyecto.supabase.co",
                                  "velquin-test-project-key", "ajustes_url_error", "SUPABASE_URL"},
                      CasoRechazo{"ServiceRoleJwt", "https://proyecto.supabase.co",
                                  jwt_con_rol("service_role"), "ajustes_clave_error",
                                  "service_role"},
                      CasoRechazo{"SecretKey", "https://proyecto.supabase.co",
                                  "sb_secret_abcdef0123456789", "ajustes_clave_error",
                                  "service_role"},
                      CasoRechazo{"EmptyAddress", "", "velquin-test-project-key",
                                  "ajustes_url_error", "escribe la dirección"},
                      CasoRechazo{"EmptyKey", "https://proyecto.supabase.co", "   ",
                                  "ajustes_clave_error", "escribe la clave"}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(AjustesTest, SavesAPrivateEnvThatTheNextStartReadsAndOpensTheLogin) {
  (void)backend_.create_confirmed_user("ana@example.com", "secreto123");
  std::ofstream(env_file()) << "# mis ajustes\nOTRA_COSA=1\n";
  ::chmod(env_file().c_str(), 0644);
  abrir();
  rellenar(backend_.url(), backend_.key());
  ASSERT_TRUE(pulsar("ajustes_guardar"));
  ASSERT_TRUE(esperar_ruta(*ventana, QStringLiteral("/login"))) << ventana->fallo().toStdString();
  EXPECT_EQ(ventana->pantalla()->objectName(), QStringLiteral("pantalla_login"));

  struct stat info {};
  ASSERT_EQ(::stat(env_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Earlier lines stay as they were, and the two settings are appended, each value in double
  // quotes.
  EXPECT_EQ(leer(env_file()), "# mis ajustes\nOTRA_COSA=1\nSUPABASE_URL=\"" + backend_.url() +
                                  "\"\nSUPABASE_KEY=\"" + backend_.key() + "\"\n");

  // The next start, with nothing in the environment, reads them and signs in with them.
  ventana.reset();
  // Lets the closed window's deferred deletions run before a new one opens.
  QTest::qWait(0);
  // With both unset, the settings can come only from the saved .env.
  env_.unset("SUPABASE_URL").unset("SUPABASE_KEY");
  abrir();
  ASSERT_NE(ventana->pantalla(), nullptr) << ventana->fallo().toStdString();
  escribir(campo("input_email"), QStringLiteral("ana@example.com"));
  escribir(campo("input_pass"), QStringLiteral("secreto123"));
  ASSERT_TRUE(pulsar("boton_login_btn"));
  ASSERT_TRUE(esperar_ruta(*ventana, QStringLiteral("/dashboard")))
      << texto_barra(*ventana).toStdString();
}

// Refused settings come back in the form: a plain-http address is shown for correction, but the
// key field always starts empty.
TEST_F(AjustesTest, AFaultyAddressIsOfferedForCorrectionAndTheKeyIsTypedAgain) {
  env_.set("SUPABASE_URL", "http://proyecto.example.org").set("SUPABASE_KEY", backend_.key());
  abrir();
  ASSERT_TRUE(url() && clave());
  EXPECT_EQ(url()->text(), QStringLiteral("http://proyecto.example.org"));
  EXPECT_EQ(clave()->text(), QString());

  // A service key in the settings is refused at start-up and never put back on show.
  ventana.reset();
  QTest::qWait(0);
  // The URL is good here, so the refusal comes from the service_role key alone. The key must still
  // not be shown in the form.
  env_.set("SUPABASE_URL", backend_.url()).set("SUPABASE_KEY", jwt_con_rol("service_role"));
  abrir();
  ASSERT_TRUE(url() && clave());
  EXPECT_EQ(url()->text(), QString::fromStdString(backend_.url()));
  EXPECT_EQ(clave()->text(), QString());
}

// A bad VELQUIN_WEB_URL with otherwise good settings still fails start-up, but the screen offers
// no settings form, since the form does not edit that value.
TEST_F(AjustesTest, FailuresTheFormCannotMendOfferNoForm) {
  env_.set("SUPABASE_URL", backend_.url()).set("SUPABASE_KEY", backend_.key());
  env_.set("VELQUIN_WEB_URL", "http://archivos.example.org/");
  abrir();
  ASSERT_FALSE(ventana->fallo().isEmpty());
  EXPECT_EQ(ventana->findChild<QWidget*>(QStringLiteral("formulario_ajustes")), nullptr);
}

}  // namespace
}  // namespace velquin::test
