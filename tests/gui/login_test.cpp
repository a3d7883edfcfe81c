// The login screen against the local backend: sign-in failures and success, the busy state
// while the call runs on a worker, and the link to the registration screen.

#include "kit/tema.h"
#include "servidor_retenido.h"
#include "shell_fixture.h"
#include "test_util.h"

#include <nlohmann/json.hpp>

#include <QLineEdit>
#include <QPointer>
#include <QThreadPool>

#include <unistd.h>

#include <ostream>

namespace velquin::test {
namespace {

// Drives a shell window's login screen through the fixture's helpers (typing, clicking, waiting
// for routes and bars) and checks what the screen shows afterwards. LoginTest seeds one confirmed
// account and opens the window. LoginFallidoTest replays three rejected sign-ins as parameters.
// LoginRetenidoTest points the window at a server that holds each request until released, so the
// in-flight state can be inspected for as long as needed. kRojoIncorrectas is the exact bar text
// every rejected sign-in must end in, whatever the cause: wrong password, empty fields, unknown
// user, or the held server's 400 reply.
const QString kRojoIncorrectas = QStringLiteral("Vaya, algo ha fallado: Credenciales incorrectas");

class LoginTest : public ShellTest {
 protected:
  // Base setup runs first, then the account is created, and only then is the window opened. The
  // returned session is not needed here, only the account's existence.
  void SetUp() override {
    ShellTest::SetUp();
    (void)backend_.create_confirmed_user("ana@example.com", "secreto123");
    abrir();
  }
};

// One rejected sign-in. nombre becomes the generated test's name and its printed form; email and
// pass are typed into the fields as UTF-8.
struct CasoFallido {
  const char* nombre;
  const char* email;
  const char* pass;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CasoFallido& c, std::ostream* os) { *os << c.nombre; }

// Inherits LoginTest's setup, so ana's account exists in every parameter case, including the one
// that signs in as somebody else.
class LoginFallidoTest : public LoginTest, public ::testing::WithParamInterface<CasoFallido> {};

TEST_P(LoginFallidoTest, EndsInTheRedBarWithFieldsKeptAndButtonEnabled) {
  const CasoFallido& c = GetParam();
  escribir(campo("input_email"), QString::fromUtf8(c.email));
  escribir(campo("input_pass"), QString::fromUtf8(c.pass));
  // Drops whatever the backend recorded before this point, so the scan below only sees requests
  // made by this click.
  backend_->clear_requests();

  ASSERT_TRUE(pulsar_y_esperar("boton_login_btn"));
  // Polls until the bar shows the exact text; on failure the streamed part prints what the bar
  // held instead.
  EXPECT_TRUE(esperar([&] { return texto_barra(*ventana) == kRojoIncorrectas; }))
      << texto_barra(*ventana).toStdString();
  EXPECT_EQ(ventana->barra()->fondo(), views::material::RED);
  EXPECT_EQ(ventana->route(), QStringLiteral("/login"));
  EXPECT_FALSE(ventana->sesion().has_value());
  EXPECT_EQ(texto("input_email"), QString::fromUtf8(c.email));
  EXPECT_EQ(texto("input_pass"), QString::fromUtf8(c.pass));
  EXPECT_TRUE(w<QAbstractButton>(QStringLiteral("boton_login_btn"))->isEnabled());
  // The busy state must be fully undone after a failure, not only the button re-enabled.
  EXPECT_FALSE(ocupado());

  // The texts went to the backend exactly as typed, empty ones included.
  bool visto = false;
  // Every token request is checked, and visto insists there was at least one. With EmptyFields, ""
  // must arrive as "" for both keys.
  for (const auto& r : backend_->requests()) {
    if (r.path != "/auth/v1/token") continue;
    const auto cuerpo = nlohmann::json::parse(r.body);
    // value() returns "?" when a key is absent, so a missing field fails as a mismatch instead of
    // throwing. A body that is not JSON makes parse throw, which also fails the test.
    EXPECT_EQ(cuerpo.value("email", "?"), c.email);
    EXPECT_EQ(cuerpo.value("password", "?"), c.pass);
    visto = true;
  }
  EXPECT_TRUE(visto);
}

// Empty prefix; each test name ends in the case's nombre, which googletest requires to be unique
// and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(, LoginFallidoTest,
                         ::testing::Values(CasoFallido{"WrongPassword", "ana@example.com", "otra"},
                                           CasoFallido{"EmptyFields", "", ""},
                                           CasoFallido{"UnknownUser", "nadie@example.com",
                                                       "secreto123"}),
                         [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(LoginTest, OpensWithEmptyUnfocusedFieldsAndIdleButton) {
  EXPECT_EQ(texto("input_email"), QString());
  EXPECT_EQ(texto("input_pass"), QString());
  EXPECT_EQ(campo("input_pass")->editor()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(campo("input_email")->editor()->echoMode(), QLineEdit::Normal);
  // qobject_cast of a null focus widget is also null, so this passes both when nothing has focus
  // and when a non-editor has it.
  EXPECT_EQ(qobject_cast<QLineEdit*>(QApplication::focusWidget()), nullptr);
  EXPECT_TRUE(w<QAbstractButton>(QStringLiteral("boton_login_btn"))->isEnabled());
  EXPECT_FALSE(ocupado());
}

TEST_F(LoginTest, SuccessfulSignInOpensTheDashboardWithTheSession) {
  escribir(campo("input_email"), QStringLiteral("ana@example.com"));
  escribir(campo("input_pass"), QStringLiteral("secreto123"));
  // Plain pulsar, not pulsar_y_esperar: the route change to /dashboard is what is waited for.
  // fallo() is printed if it never comes.
  ASSERT_TRUE(pulsar("boton_login_btn"));
  ASSERT_TRUE(esperar_ruta(*ventana, QStringLiteral("/dashboard")))
      << ventana->fallo().toStdString();
  ASSERT_TRUE(ventana->sesion().has_value());
  EXPECT_EQ(ventana->sesion()->email, "ana@example.com");
  EXPECT_FALSE(ventana->sesion()->access_token.empty());
  EXPECT_TRUE(ventana->fallo().isEmpty());
}

TEST_F(LoginTest, EnterInAFieldDoesNothing) {
  escribir(campo("input_email"), QStringLiteral("ana@example.com"));
  escribir(campo("input_pass"), QStringLiteral("secreto123"));
  QTest::keyClick(campo("input_pass")->editor(), Qt::Key_Return);
  QTest::keyClick(campo("input_email")->editor(), Qt::Key_Enter);
  // Pressing the button would have entered the busy state at once.
  EXPECT_FALSE(ocupado());
  EXPECT_TRUE(w<QAbstractButton>(QStringLiteral("boton_login_btn"))->isEnabled());
  EXPECT_EQ(ventana->route(), QStringLiteral("/login"));
}

// The dialog opens over the login screen: the route stays the same and no bar is raised.
TEST_F(LoginTest, ForgottenPasswordOpensItsDialogOverTheLoginScreen) {
  ASSERT_TRUE(pulsar("boton_olvido"));
  EXPECT_EQ(ventana->route(), QStringLiteral("/login"));
  EXPECT_EQ(ventana->barra(), nullptr);
  auto* dialogo = w<QWidget>(QStringLiteral("dialogo_recuperacion"));
  ASSERT_TRUE(dialogo);
  EXPECT_TRUE(dialogo->isVisible());
}

TEST_F(LoginTest, RevealToggleShowsAndHidesThePassword) {
  escribir(campo("input_pass"), QStringLiteral("secreto123"));
  ASSERT_TRUE(pulsar("input_pass_revelar"));
  EXPECT_EQ(campo("input_pass")->editor()->echoMode(), QLineEdit::Normal);
  // A second press toggles back to masked, and the typed text survives both switches.
  ASSERT_TRUE(pulsar("input_pass_revelar"));
  EXPECT_EQ(campo("input_pass")->editor()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(texto("input_pass"), QStringLiteral("secreto123"));
}

TEST_F(LoginTest, LoginToRegistrationAndBackShowsEmptyFields) {
  escribir(campo("input_email"), QStringLiteral("ana@example.com"));
  escribir(campo("input_pass"), QStringLiteral("secreto123"));
  // Taken before leaving, to prove the login screen is rebuilt on return rather than reused; a
  // rebuilt screen is why the fields come back empty.
  QWidget* antes = ventana->pantalla();
  ASSERT_TRUE(pulsar("enlace_registro"));
  ASSERT_TRUE(esperar_ruta(*ventana, QStringLiteral("/register")));
  escribir(campo("input_email"), QStringLiteral("luis@example.com"));
  ASSERT_TRUE(pulsar("enlace_login"));
  ASSERT_TRUE(esperar_ruta(*ventana, QStringLiteral("/login")));
  EXPECT_NE(ventana->pantalla(), antes);
  EXPECT_EQ(texto("input_email"), QString());
  EXPECT_EQ(texto("input_pass"), QString());
  EXPECT_EQ(qobject_cast<QLineEdit*>(QApplication::focusWidget()), nullptr);
}

// A server that does not answer is not a wrong password.
TEST_F(LoginTest, UnreachableServerSaysSoNotWrongCredentials) {
  // SetUp already opened a window. It is destroyed and a new one is opened after SUPABASE_URL
  // points to an address with no server.
  ventana.reset();
  env_.set("SUPABASE_URL", direccion_sin_servidor());
  abrir();
  escribir(campo("input_email"), QStringLiteral("ana@example.com"));
  escribir(campo("input_pass"), QStringLiteral("secreto123"));
  ASSERT_TRUE(pulsar_y_esperar("boton_login_btn"));
  // Waits for any bar first, then compares exactly, so a wrong message shows up as a readable
  // mismatch instead of a timeout.
  EXPECT_TRUE(esperar([&] { return !texto_barra(*ventana).isEmpty(); }));
  EXPECT_EQ(texto_barra(*ventana),
            QStringLiteral("Vaya, algo ha fallado: No se pudo conectar con el servidor: comprueba "
                           "tu conexión y vuelve a intentarlo."));
  EXPECT_EQ(ventana->barra()->fondo(), views::material::RED);
  EXPECT_TRUE(w<QAbstractButton>(QStringLiteral("boton_login_btn"))->isEnabled());
}

// Sign-ins go to a server that holds them until the test lets go, so "the call is running" is a
// state the test can look at as long as it needs.
class LoginRetenidoTest : public LoginTest {
 protected:
  // Calls ShellTest::SetUp directly, skipping LoginTest::SetUp. No account is seeded, and abrir
  // runs only once, after the URL points at the held server.
  void SetUp() override {
    ShellTest::SetUp();
    qputenv("SUPABASE_URL", QByteArray::fromStdString(servidor_.url()));
    abrir();
  }
  // Constructed with the fixture, before SetUp, so url() is ready there. Every held request is
  // answered with 400 and an invalid_credentials body, which the screen must turn into
  // kRojoIncorrectas.
  ServidorRetenido servidor_{
      400, R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})"};
};

TEST_F(LoginRetenidoTest, CallRunsOffTheGuiThreadWhileTheRingSpins) {
  escribir(campo("input_email"), QStringLiteral("ana@example.com"));
  escribir(campo("input_pass"), QStringLiteral("secreto123"));
  auto* boton = w<QAbstractButton>(QStringLiteral("boton_login_btn"));
  auto* anillo = w<views::AnilloProgreso>(QStringLiteral("cargando"));
  ASSERT_TRUE(clic(boton));

  // Busy state set by the click itself, before the call has got anywhere.
  EXPECT_FALSE(boton->isEnabled());
  EXPECT_TRUE(anillo->isVisible());
  // One request arriving at the server proves the call is in flight, and it stays in flight until
  // soltar.
  ASSERT_TRUE(esperar([&] { return servidor_.recibidas() == 1; }));

  // The request is held: the GUI thread keeps painting the ring meanwhile.
  const int antes = anillo->fotogramas();
  EXPECT_TRUE(esperar([&] { return anillo->fotogramas() >= antes + 5; }));
  EXPECT_EQ(servidor_.recibidas(), 1);
  // The second click is refused because the button is disabled; the unchanged count at 199
  // confirms it sent nothing.
  EXPECT_FALSE(clic(boton)) << "the button must not be pressable twice";
  EXPECT_TRUE(texto_barra(*ventana).isEmpty());

  servidor_.soltar();
  EXPECT_TRUE(esperar([&] { return texto_barra(*ventana) == kRojoIncorrectas; }));
  EXPECT_TRUE(boton->isEnabled());
  EXPECT_FALSE(anillo->isVisible());
  EXPECT_EQ(servidor_.recibidas(), 1);
}

TEST_F(LoginRetenidoTest, ScreenReplacedDuringTheCallIgnoresItsResult) {
  escribir(campo("input_email"), QStringLiteral("ana@example.com"));
  escribir(campo("input_pass"), QStringLiteral("secreto123"));
  ASSERT_TRUE(pulsar("boton_login_btn"));
  ASSERT_TRUE(esperar([&] { return servidor_.recibidas() == 1; }));
  ASSERT_TRUE(pulsar("enlace_registro"));
  ASSERT_TRUE(esperar_ruta(*ventana, QStringLiteral("/register")));
  // A QPointer nulls itself if the widget is destroyed, so the check at 217 also catches the
  // register screen being torn down by a late result.
  QPointer<QWidget> registro = ventana->pantalla();

  servidor_.soltar();
  // The old screen's controller lives on in the worker until the call returns; nothing of it
  // reaches the new screen.
  QThreadPool::globalInstance()->waitForDone(30000);
  QTest::qWait(0);
  EXPECT_EQ(ventana->route(), QStringLiteral("/register"));
  EXPECT_EQ(ventana->pantalla(), registro.data());
  EXPECT_TRUE(texto_barra(*ventana).isEmpty());
}

}  // namespace
}  // namespace velquin::test
