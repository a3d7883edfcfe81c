// Keyboard focus and the screen reader's position while a welcome screen's call runs: Enter on
// the main button must not hand the focus to the next control (the link that leaves the
// screen), a second Enter must do nothing, and the focus comes back to the button when the
// answer arrives. The server holds each call until the test lets go, then fails it with a
// server error, whose message is Spanish too.

#include "lector_accesible.h"
#include "servidor_retenido.h"
#include "shell_fixture.h"

#include <QAccessible>
#include <QApplication>

#include <ostream>

namespace velquin::test {
namespace {

struct CasoEspera {
  const char* nombre;
  bool registro;  // the registration screen, else the login screen
  const char* boton;
  const char* barra;
};

void PrintTo(const CasoEspera& c, std::ostream* os) { *os << c.nombre; }

class EsperaFocoTest : public ShellTest, public ::testing::WithParamInterface<CasoEspera> {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    env_.set("SUPABASE_URL", servidor_.url());
  }
  ServidorRetenido servidor_{503, "<html>Service Unavailable</html>"};
};

TEST_P(EsperaFocoTest, FocusWaitsOnTheRingAndComesBackToTheButton) {
  const CasoEspera& c = GetParam();
  LectorAccesible lector;
  abrir();
  const QString ruta = c.registro ? QStringLiteral("/register") : QStringLiteral("/login");
  if (c.registro) {
    ASSERT_TRUE(pulsar("enlace_registro"));
    ASSERT_TRUE(esperar_ruta(*ventana, ruta));
    escribir(campo("input_confirm"), QStringLiteral("secreto123"));
  }
  escribir(campo("input_email"), QStringLiteral("ana@example.com"));
  escribir(campo("input_pass"), QStringLiteral("secreto123"));

  auto* boton = w<QAbstractButton>(QString::fromLatin1(c.boton));
  ASSERT_TRUE(boton);
  boton->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), boton);
  QTest::keyClick(boton, Qt::Key_Return);
  ASSERT_TRUE(esperar([&] { return servidor_.recibidas() == 1; }));

  // Busy: the focus is on the ring, which a reader names; nothing pressable has it.
  auto* anillo = w<views::AnilloProgreso>(QStringLiteral("cargando"));
  QWidget* foco = QApplication::focusWidget();
  EXPECT_EQ(foco, anillo) << (foco ? foco->objectName().toStdString() : "no focus");
  EXPECT_EQ(qobject_cast<QAbstractButton*>(foco), nullptr);
  if (foco) {
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(foco);
    ASSERT_NE(i, nullptr);
    EXPECT_FALSE(i->text(QAccessible::Name).isEmpty());
  }

  // A second Enter stays on the screen and makes no second call.
  if (foco) QTest::keyClick(foco, Qt::Key_Return);
  QTest::qWait(0);
  EXPECT_EQ(ventana->route(), ruta);
  EXPECT_EQ(servidor_.recibidas(), 1);

  // The answer: the red bar, and the focus back on the enabled button.
  servidor_.soltar();
  EXPECT_TRUE(esperar([&] { return !texto_barra(*ventana).isEmpty(); }, 30000));
  EXPECT_EQ(texto_barra(*ventana), QString::fromUtf8(c.barra));
  EXPECT_FALSE(ocupado());
  EXPECT_TRUE(boton->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), boton);
  EXPECT_EQ(ventana->route(), ruta);
}

INSTANTIATE_TEST_SUITE_P(
    , EsperaFocoTest,
    ::testing::Values(
        CasoEspera{"Login", false, "boton_login_btn",
                   "Vaya, algo ha fallado: El servidor ha tenido un problema: vuelve a intentarlo "
                   "dentro de un rato."},
        CasoEspera{"Register", true, "boton_registro_btn",
                   "Hubo un problema: El servidor ha tenido un problema: vuelve a intentarlo "
                   "dentro de un rato."}),
    [](const auto& info) { return std::string(info.param.nombre); });

}  // namespace
}  // namespace velquin::test
