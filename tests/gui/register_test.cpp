// The registration screen against the local backend: the form checks that never reach the
// backend, a refused sign-up, and a successful one that returns to the login screen.

#include "kit/tema.h"
#include "servidor_retenido.h"
#include "shell_fixture.h"

#include <QLineEdit>

#include <ostream>

namespace velquin::test {
namespace {

using views::material::GREEN;
using views::material::ORANGE;
using views::material::RED;

// Drives the registration screen, reached from the login screen through its link, and checks the
// bar's text and colour, the route, the fields and the busy state. RegisterTest adds two helpers:
// abrir_registro opens the window and follows the link, and rellenar fills the three fields in
// order. RegisterChecksTest points the window at a held server answering 500, so any request the
// form's own checks let through would be counted. The other tests talk to the local backend.
// kFaltaCampo, kNoCoinciden and kListo are the exact bar texts the cases compare against.
const QString kFaltaCampo =
    QStringLiteral("Vaya, parece que te has dejado algún campo sin rellenar.");
const QString kNoCoinciden =
    QStringLiteral("Las contraseñas no coinciden. Dales un repaso rápido.");
const QString kListo =
    QStringLiteral("¡Todo listo! Tu cuenta privada ya está creada. Ya puedes entrar.");

class RegisterTest : public ShellTest {
 protected:
  // Starts on the login screen and must land on /register before any field is touched, since both
  // screens share field names such as input_email.
  void abrir_registro() {
    abrir();
    ASSERT_TRUE(pulsar("enlace_registro"));
    ASSERT_TRUE(esperar_ruta(*ventana, QStringLiteral("/register")));
  }
  // Fills the fields in on-screen order: email, password, confirmation.
  void rellenar(const QString& email, const QString& pass, const QString& confirm) {
    escribir(campo("input_email"), email);
    escribir(campo("input_pass"), pass);
    escribir(campo("input_confirm"), confirm);
  }
};

// One form check. barra points at one of the namespace-scope constants, which outlive every case.
// color is the bar background that goes with that text.
struct CasoFormulario {
  const char* nombre;
  const char* email;
  const char* pass;
  const char* confirm;
  const QString* barra;
  QColor color;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CasoFormulario& c, std::ostream* os) { *os << c.nombre; }

// The form's own checks: a bar at once, no busy state, and no request to any server.
class RegisterChecksTest : public RegisterTest,
                           public ::testing::WithParamInterface<CasoFormulario> {
 protected:
  // Base setup, then the URL change, then the window. The window is opened only after SUPABASE_URL
  // names the held server.
  void SetUp() override {
    RegisterTest::SetUp();
    qputenv("SUPABASE_URL", QByteArray::fromStdString(servidor_.url()));
    abrir_registro();
  }
  // Any request the form lets through would reach this server and show up in recibidas(), which
  // the test requires to stay 0.
  ServidorRetenido servidor_{500, "{}"};
};

TEST_P(RegisterChecksTest, RaiseTheirBarWithoutCallingTheBackend) {
  const CasoFormulario& c = GetParam();
  rellenar(QString::fromUtf8(c.email), QString::fromUtf8(c.pass), QString::fromUtf8(c.confirm));
  auto* boton = w<QAbstractButton>(QStringLiteral("boton_registro_btn"));
  // Plain clic with no wait: the form's checks raise their bar synchronously, which is why the
  // next line can compare at once.
  ASSERT_TRUE(clic(boton));
  EXPECT_EQ(texto_barra(*ventana), *c.barra);
  ASSERT_NE(ventana->barra(), nullptr);
  EXPECT_EQ(ventana->barra()->fondo(), c.color);
  EXPECT_TRUE(boton->isEnabled());
  EXPECT_FALSE(ocupado());
  EXPECT_EQ(servidor_.recibidas(), 0);
  EXPECT_EQ(texto("input_email"), QString::fromUtf8(c.email));
  EXPECT_EQ(ventana->route(), QStringLiteral("/register"));
}

// EmptyConfirmation shows emptiness is checked before matching, since "secreto123" against ""
// yields kFaltaCampo, not kNoCoinciden. SpacesAreContentAndCompared shows " " counts as a filled
// email and that "clave " differs from "clave", so nothing is trimmed.
INSTANTIATE_TEST_SUITE_P(
    , RegisterChecksTest,
    ::testing::Values(
        CasoFormulario{"EmptyEmail", "", "secreto123", "secreto123", &kFaltaCampo, ORANGE},
        CasoFormulario{"EmptyPassword", "ana@example.com", "", "secreto123", &kFaltaCampo, ORANGE},
        CasoFormulario{"EmptyConfirmation", "ana@example.com", "secreto123", "", &kFaltaCampo,
                       ORANGE},
        CasoFormulario{"AllEmpty", "", "", "", &kFaltaCampo, ORANGE},
        CasoFormulario{"OneCharacterDiffers", "ana@example.com", "secreto123", "secreto124",
                       &kNoCoinciden, RED},
        CasoFormulario{"SpacesAreContentAndCompared", " ", "clave ", "clave", &kNoCoinciden, RED}),
    [](const auto& info) { return std::string(info.param.nombre); });

// "abc" matches its confirmation, so the form's checks pass and the backend is the one to refuse
// the 3-character password. Its reason reaches the bar in Spanish.
TEST_F(RegisterTest, RefusedSignUpSaysWhyInSpanishAndKeepsTheForm) {
  abrir_registro();
  rellenar(QStringLiteral("ana@example.com"), QStringLiteral("abc"), QStringLiteral("abc"));
  ASSERT_TRUE(pulsar_y_esperar("boton_registro_btn"));
  ASSERT_TRUE(esperar([&] { return !texto_barra(*ventana).isEmpty(); }));
  const QString barra = texto_barra(*ventana);
  EXPECT_EQ(barra,
            QStringLiteral("Hubo un problema: La contraseña debe tener al menos 6 caracteres."));
  EXPECT_EQ(ventana->barra()->fondo(), RED);
  EXPECT_EQ(ventana->route(), QStringLiteral("/register"));
  EXPECT_EQ(texto("input_email"), QStringLiteral("ana@example.com"));
  EXPECT_EQ(texto("input_pass"), QStringLiteral("abc"));
  EXPECT_EQ(texto("input_confirm"), QStringLiteral("abc"));
  EXPECT_TRUE(w<QAbstractButton>(QStringLiteral("boton_registro_btn"))->isEnabled());
}

TEST_F(RegisterTest, SignUpThenSignInReachesTheDashboard) {
  abrir_registro();
  rellenar(QStringLiteral("nuevo@example.com"), QStringLiteral("secreto123"),
           QStringLiteral("secreto123"));
  ASSERT_TRUE(pulsar("boton_registro_btn"));
  // Right after the click the button is disabled and the busy state is on, before the sign-up
  // answer arrives.
  EXPECT_FALSE(w<QAbstractButton>(QStringLiteral("boton_registro_btn"))->isEnabled());
  EXPECT_TRUE(ocupado());

  // Back on a fresh login screen, under the green bar raised before the navigation.
  ASSERT_TRUE(esperar_ruta(*ventana, QStringLiteral("/login")));
  EXPECT_EQ(texto_barra(*ventana), kListo);
  ASSERT_NE(ventana->barra(), nullptr);
  EXPECT_EQ(ventana->barra()->fondo(), GREEN);
  const QRect barra = ventana->barra()->geometry();
  // QRect::bottom() is top + height - 1, so on a central widget 600 px high the bar's last row
  // must be 599.
  EXPECT_EQ(barra.bottom(), ventana->centralWidget()->height() - 1) << "bar along the bottom";
  EXPECT_EQ(texto("input_email"), QString());
  EXPECT_EQ(texto("input_pass"), QString());

  // The account just created signs in on the fresh login screen, proving the sign-up took effect.
  escribir(campo("input_email"), QStringLiteral("nuevo@example.com"));
  escribir(campo("input_pass"), QStringLiteral("secreto123"));
  ASSERT_TRUE(pulsar("boton_login_btn"));
  ASSERT_TRUE(esperar_ruta(*ventana, QStringLiteral("/dashboard")))
      << ventana->fallo().toStdString();
  ASSERT_TRUE(ventana->sesion().has_value());
  EXPECT_EQ(ventana->sesion()->email, "nuevo@example.com");
}

TEST_F(RegisterTest, OpensWithEmptyUnfocusedMaskedFields) {
  abrir_registro();
  for (const char* nombre : {"input_email", "input_pass", "input_confirm"}) {
    EXPECT_EQ(texto(nombre), QString()) << nombre;
  }
  EXPECT_EQ(campo("input_pass")->editor()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(campo("input_confirm")->editor()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(qobject_cast<QLineEdit*>(QApplication::focusWidget()), nullptr);
  // With all fields empty, a submit would have raised kFaltaCampo. No bar at all therefore means
  // Enter did not submit.
  QTest::keyClick(campo("input_confirm")->editor(), Qt::Key_Return);
  EXPECT_EQ(ventana->barra(), nullptr) << "Enter must not submit the form";
}

}  // namespace
}  // namespace velquin::test
