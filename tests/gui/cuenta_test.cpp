// The account as a user meets it: the avatar tile's menu (the signed-in address, "Cerrar sesión")
// by mouse and keyboard, what signing out leaves in memory, and the login screen's
// password-recovery dialog against the local backend.

#include "dashboard_test_fixture.h"
#include "kit/dialogo_confirmacion.h"
#include "lector_accesible.h"
#include "services/recuperacion_contrasena.h"
#include "shell_fixture.h"
#include "views/capa_dialogo.h"

#include <nlohmann/json.hpp>

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>

namespace velquin::test {
namespace {

QString foco() {
  QWidget* f = QApplication::focusWidget();
  return f ? f->objectName() : QStringLiteral("<none>");
}

void activar(QWidget* ventana) {
  ventana->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(ventana));
}

void tecla(Qt::Key k) {
  QWidget* f = QApplication::focusWidget();
  ASSERT_NE(f, nullptr);
  QTest::keyClick(f, k);
}

QAccessibleInterface* interfaz(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }

// A loopback port with nothing listening on it: bound, then closed again.
int puerto_cerrado() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t n = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    ::close(s);
    return 0;
  }
  ::close(s);
  return ntohs(a.sin_port);
}

class CuentaTest : public DashboardTest {
 protected:
  views::CapaDialogo* menu() { return w<views::CapaDialogo>(QStringLiteral("menu_cuenta")); }
  [[nodiscard]] bool menu_abierto() {
    auto* m = ventana->findChild<views::CapaDialogo*>(QStringLiteral("menu_cuenta"));
    return m && m->isVisible();
  }
};

TEST_F(CuentaTest, TheMenuShowsTheAddressAndWorksByKeyboard) {
  LectorAccesible lector;
  abrir();
  activar(ventana.get());

  // The tile comes right after the sidebar's entries in the Tab order.
  ventana->pantalla()->setFocus(Qt::OtherFocusReason);
  QStringList vistos;
  for (int i = 0; i < 6 && foco() != QStringLiteral("avatar"); ++i) {
    tecla(Qt::Key_Tab);
    vistos << foco();
  }
  EXPECT_EQ(vistos, (QStringList{"menu_home", "menu_transfer", "menu_vault", "avatar"}));
  auto* avatar = w<QAbstractButton>(QStringLiteral("avatar"));
  ASSERT_TRUE(avatar);
  QAccessibleInterface* boton = interfaz(avatar);
  ASSERT_TRUE(boton);
  EXPECT_EQ(boton->role(), QAccessible::ButtonMenu);
  EXPECT_EQ(boton->text(QAccessible::Name), QStringLiteral("Cuenta"));
  EXPECT_TRUE(boton->state().hasPopup);
  EXPECT_FALSE(boton->state().expanded);
  EXPECT_TRUE(boton->state().focused);

  tecla(Qt::Key_Return);
  ASSERT_TRUE(menu_abierto());
  EXPECT_TRUE(boton->state().expanded);
  QAccessibleInterface* menu_ai = interfaz(menu());
  ASSERT_TRUE(menu_ai);
  EXPECT_EQ(menu_ai->role(), QAccessible::PopupMenu);
  // The address is text of the menu, not something to press; the one entry has the focus.
  auto* correo = w<QLabel>(QStringLiteral("menu_cuenta_correo"));
  ASSERT_TRUE(correo);
  EXPECT_TRUE(correo->isVisible());
  EXPECT_EQ(correo->text(), QStringLiteral("ana@example.com"));
  EXPECT_EQ(correo->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(interfaz(correo)->role(), QAccessible::StaticText);
  EXPECT_EQ(foco(), QStringLiteral("boton_cerrar_sesion"));
  QAccessibleInterface* entrada = interfaz(QApplication::focusWidget());
  EXPECT_EQ(entrada->text(QAccessible::Name), QStringLiteral("Cerrar sesión"));
  // It is read as an item of that menu, not as a push button.
  EXPECT_EQ(entrada->role(), QAccessible::MenuItem);
  EXPECT_TRUE(entrada->state().focused);
  QAccessibleInterface* dentro_de = entrada->parent();
  while (dentro_de && dentro_de->role() != QAccessible::PopupMenu) dentro_de = dentro_de->parent();
  ASSERT_TRUE(dentro_de);
  EXPECT_EQ(dentro_de->object(), menu());
  // The card lies inside the window, beside the tile.
  auto* tarjeta = w<QWidget>(QStringLiteral("menu_cuenta_tarjeta"));
  const QRect dentro(tarjeta->mapTo(ventana.get(), QPoint()), tarjeta->size());
  EXPECT_TRUE(ventana->rect().contains(dentro)) << dentro.x() << "," << dentro.y();
  EXPECT_GE(dentro.left(), avatar->mapTo(ventana.get(), QPoint()).x() + avatar->width());

  // Tab and the arrows stay in the menu; Esc closes it and gives the focus back to the tile.
  tecla(Qt::Key_Tab);
  EXPECT_EQ(foco(), QStringLiteral("boton_cerrar_sesion"));
  tecla(Qt::Key_Down);
  EXPECT_EQ(foco(), QStringLiteral("boton_cerrar_sesion"));
  tecla(Qt::Key_Escape);
  EXPECT_FALSE(menu_abierto());
  EXPECT_EQ(foco(), QStringLiteral("avatar"));
  EXPECT_FALSE(boton->state().expanded);
  EXPECT_EQ(ventana->route(), QStringLiteral("/dashboard"));

  // A click outside the card closes it too.
  ASSERT_TRUE(pulsar(avatar));
  ASSERT_TRUE(menu_abierto());
  QTest::mouseClick(menu(), Qt::LeftButton, {}, QPoint(menu()->width() - 5, 5));
  EXPECT_FALSE(menu_abierto());
  EXPECT_EQ(ventana->route(), QStringLiteral("/dashboard"));

  // A reader's press action on the entry signs out, as a click does.
  ASSERT_TRUE(pulsar(avatar));
  ASSERT_TRUE(menu_abierto());
  entrada = interfaz(w<QWidget>(QStringLiteral("boton_cerrar_sesion")));
  QAccessibleActionInterface* acciones = entrada->actionInterface();
  ASSERT_TRUE(acciones);
  const QString pulsar_accion = QAccessibleActionInterface::pressAction();
  ASSERT_TRUE(acciones->actionNames().contains(pulsar_accion));
  acciones->doAction(pulsar_accion);
  ASSERT_TRUE(esperar_ruta(*ventana, QStringLiteral("/login")));
  EXPECT_FALSE(ventana->sesion().has_value());
}

TEST_F(CuentaTest, SigningOutReturnsToLoginAndTheNextDashboardHasNoSession) {
  abrir();
  const std::shared_ptr<TitularSesion> anterior = ventana->titular_sesion();
  ASSERT_TRUE(anterior->leer().has_value());

  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("avatar"))));
  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("boton_cerrar_sesion"))));
  ASSERT_TRUE(esperar_ruta(*ventana, QStringLiteral("/login")));
  EXPECT_EQ(ventana->pantalla()->objectName(), QStringLiteral("pantalla_login"));
  EXPECT_FALSE(ventana->sesion().has_value());
  EXPECT_NE(ventana->titular_sesion(), anterior);
  // The old holder, which the old screen's services and any worker of theirs still share, lost
  // its session and takes none back (a renewal that ends afterwards, for instance).
  EXPECT_FALSE(anterior->leer().has_value());
  anterior->poner(sesion_);
  EXPECT_FALSE(anterior->leer().has_value());
  EXPECT_TRUE(esperar([&] {
    return !ventana->findChild<QWidget*>(QStringLiteral("dashboard")) &&
           !ventana->findChild<QWidget*>(QStringLiteral("menu_cuenta"));
  })) << "the dashboard is gone, menu and all";

  // The server ended the session too: its refresh token renews nothing any more.
  EXPECT_TRUE(esperar([&] {
    for (const auto& r : backend_->requests()) {
      if (r.method == "POST" && r.path == "/auth/v1/logout" && r.status == 204) return true;
    }
    return false;
  }));
  const auto renovacion = backend_.client()->Post(
      "/auth/v1/token?grant_type=refresh_token", {{"apikey", backend_.key()}},
      nlohmann::json{{"refresh_token", sesion_.refresh_token}}.dump(), "application/json");
  ASSERT_TRUE(renovacion);
  EXPECT_NE(renovacion->status, 200) << renovacion->body;

  // No way back without signing in again.
  ventana->go(QStringLiteral("/dashboard"));
  EXPECT_EQ(ventana->route(), QStringLiteral("/login"));

  // Signing in again gives a dashboard of the new session.
  escribir(buscar<views::CampoTexto>(ventana.get(), QStringLiteral("input_email")),
           QStringLiteral("ana@example.com"));
  escribir(buscar<views::CampoTexto>(ventana.get(), QStringLiteral("input_pass")),
           QStringLiteral("secreto123"));
  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("boton_login_btn"))));
  ASSERT_TRUE(esperar_ruta(*ventana, QStringLiteral("/dashboard")));
  ASSERT_TRUE(ventana->sesion().has_value());
  EXPECT_NE(ventana->sesion()->access_token, sesion_.access_token);
  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("avatar"))));
  EXPECT_EQ(w<QLabel>(QStringLiteral("menu_cuenta_correo"))->text(),
            QStringLiteral("ana@example.com"));
}

TEST_F(CuentaTest, WhileASendRunsSigningOutSaysToWaitAndKeepsTheSession) {
  abrir();
  QObject envio;
  ventana->marcar_envio(&envio, [] {});
  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("avatar"))));
  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("boton_cerrar_sesion"))));
  EXPECT_EQ(texto_barra(*ventana),
            QStringLiteral("Hay un envío en curso: espera a que termine para cerrar la sesión."));
  EXPECT_EQ(ventana->route(), QStringLiteral("/dashboard"));
  EXPECT_TRUE(ventana->sesion().has_value());
  ventana->terminar_envio(&envio);
}

TEST_F(CuentaTest, ACallStillRunningWhenSigningOutShowsNothingAfterwards) {
  abrir();
  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("menu_transfer"))));
  const std::string ruta = dir_.file("informe.pdf");
  write_file(ruta, std::string(2048, 'i'));
  ASSERT_TRUE(elegir(ruta));
  ASSERT_TRUE(enviar());

  // A revocation whose answer comes only after the user has signed out.
  backend_->set_reply_delay_ms(800);
  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("boton_revocar_resultado"))));
  views::DialogoConfirmacion* pregunta = nullptr;
  ASSERT_TRUE(esperar([&] {
    pregunta = ventana->findChild<views::DialogoConfirmacion*>(QStringLiteral("pregunta_revocar"));
    return pregunta && pregunta->isVisible();
  }));
  ASSERT_TRUE(clic(buscar<QAbstractButton>(pregunta, QStringLiteral("confirmar_revocar"))));
  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("avatar"))));
  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("boton_cerrar_sesion"))));
  ASSERT_TRUE(esperar_ruta(*ventana, QStringLiteral("/login")));
  const QPointer<views::BarraNotificacion> antes = ventana->barra();

  // The revocation is answered and its worker ends; nothing of it reaches the login screen.
  ASSERT_TRUE(esperar([&] {
    for (const auto& r : backend_->requests()) {
      if (r.path == "/rest/v1/rpc/revocar_paquete" && r.status != 0) return true;
    }
    return false;
  }));
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(ventana->barra() == nullptr || ventana->barra() == antes.data())
      << texto_barra(*ventana).toStdString();
  EXPECT_EQ(ventana->route(), QStringLiteral("/login"));
  EXPECT_FALSE(ventana->sesion().has_value());
}

// The login screen's recovery dialog.
class RecuperacionTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    (void)backend_.create_confirmed_user("ana@example.com", "secreto123");
    abrir();
  }
  views::CapaDialogo* dialogo() {
    return ventana->findChild<views::CapaDialogo*>(QStringLiteral("dialogo_recuperacion"));
  }
  [[nodiscard]] bool visible(const char* nombre) {
    auto* x = ventana->findChild<QWidget*>(QString::fromLatin1(nombre));
    return x && x->isVisible();
  }
  [[nodiscard]] bool enviar_y_esperar() {
    if (!pulsar("recuperacion_enviar")) return false;
    return esperar([this] { return !visible("recuperacion_cargando"); }, 30000);
  }
  // The bodies of the recovery requests the backend received.
  std::vector<nlohmann::json> peticiones() {
    std::vector<nlohmann::json> cuerpos;
    for (const auto& r : backend_->requests()) {
      if (r.method == "POST" && r.path == "/auth/v1/recover") {
        cuerpos.push_back(nlohmann::json::parse(r.body, nullptr, false));
      }
    }
    return cuerpos;
  }
};

struct CasoRecuperacion {
  const char* nombre;
  const char* escrito;  // in the login form's e-mail field
  const char* enviado;  // what the request carries
};

void PrintTo(const CasoRecuperacion& c, std::ostream* os) { *os << c.nombre; }

class RecuperacionCasoTest : public RecuperacionTest,
                             public ::testing::WithParamInterface<CasoRecuperacion> {};

TEST_P(RecuperacionCasoTest, SendsTheAddressAloneAndSaysTheSameSentence) {
  const CasoRecuperacion& c = GetParam();
  LectorAccesible lector;
  escribir(campo("input_email"), QString::fromUtf8(c.escrito));
  escribir(campo("input_pass"), QStringLiteral("no-se-envia-nunca"));
  ASSERT_TRUE(pulsar("boton_olvido"));
  ASSERT_TRUE(dialogo() && dialogo()->isVisible());
  EXPECT_EQ(interfaz(dialogo())->role(), QAccessible::Dialog);
  EXPECT_EQ(interfaz(dialogo())->text(QAccessible::Name),
            QStringLiteral("Recuperar la contraseña"));
  // Prefilled from the login form, blanks around it dropped.
  EXPECT_EQ(texto("recuperacion_email"), QString::fromUtf8(c.escrito).trimmed());
  backend_->clear_requests();

  ASSERT_TRUE(enviar_y_esperar());
  ASSERT_TRUE(visible("recuperacion_respuesta"));
  EXPECT_EQ(w<views::Parrafo>(QStringLiteral("recuperacion_respuesta"))->text(),
            QStringLiteral("Si la cuenta existe, te hemos enviado un correo para restablecer la "
                           "contraseña."));
  EXPECT_FALSE(visible("recuperacion_error"));
  EXPECT_FALSE(visible("recuperacion_enviar"));
  EXPECT_TRUE(lector.tomar_alertas().contains(
      QStringLiteral("Si la cuenta existe, te hemos enviado un correo para restablecer la "
                     "contraseña.")));
  const auto cuerpos = peticiones();
  ASSERT_EQ(cuerpos.size(), 1u);
  EXPECT_EQ(cuerpos[0], (nlohmann::json{{"email", c.enviado}})) << cuerpos[0].dump();
  // Nothing else went out: no sign-in, no password.
  for (const auto& r : backend_->requests()) {
    EXPECT_EQ(r.body.find("no-se-envia-nunca"), std::string::npos) << r.path;
  }
  EXPECT_EQ(ventana->route(), QStringLiteral("/login"));
}

INSTANTIATE_TEST_SUITE_P(
    , RecuperacionCasoTest,
    ::testing::Values(CasoRecuperacion{"Account", "ana@example.com", "ana@example.com"},
                      CasoRecuperacion{"UnknownAddress", "nadie@example.com", "nadie@example.com"},
                      CasoRecuperacion{"BlanksAround", "  ana@example.com ", "ana@example.com"},
                      // The server refuses it (400): the dialog says the same all the same.
                      CasoRecuperacion{"RefusedByTheServer", "esto-no-es-un-correo",
                                       "esto-no-es-un-correo"}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(RecuperacionTest, WithoutAServerItSaysNothingWasSentAndKeepsTheForm) {
  env_.set("SUPABASE_URL", "http://127.0.0.1:" + std::to_string(puerto_cerrado()));
  escribir(campo("input_email"), QStringLiteral("ana@example.com"));
  ASSERT_TRUE(pulsar("boton_olvido"));
  ASSERT_TRUE(enviar_y_esperar());
  ASSERT_TRUE(visible("recuperacion_error"));
  EXPECT_TRUE(w<views::Parrafo>(QStringLiteral("recuperacion_error"))
                  ->text()
                  .contains(QStringLiteral("no se ha enviado nada")));
  EXPECT_FALSE(visible("recuperacion_respuesta"));
  EXPECT_TRUE(visible("recuperacion_enviar"));
  EXPECT_TRUE(w<QAbstractButton>(QStringLiteral("recuperacion_enviar"))->isEnabled());
}

TEST_F(RecuperacionTest, AnEmptyAddressIsAskedForAndNothingIsSent) {
  ASSERT_TRUE(pulsar("boton_olvido"));
  backend_->clear_requests();
  ASSERT_TRUE(pulsar("recuperacion_enviar"));
  ASSERT_TRUE(visible("recuperacion_error"));
  EXPECT_TRUE(w<views::Parrafo>(QStringLiteral("recuperacion_error"))
                  ->text()
                  .startsWith(QStringLiteral("Tu correo")));
  EXPECT_TRUE(peticiones().empty());
}

TEST_F(RecuperacionTest, EscapeClosesItAndTheFocusReturnsToTheLink) {
  activar(ventana.get());
  w<QWidget>(QStringLiteral("boton_olvido"))->setFocus(Qt::TabFocusReason);
  tecla(Qt::Key_Space);
  ASSERT_TRUE(dialogo()->isVisible());
  EXPECT_EQ(foco(), QStringLiteral("recuperacion_email_editor"));
  // Tab goes round the dialog's controls only.
  QStringList vistos;
  for (int i = 0; i < 3; ++i) {
    tecla(Qt::Key_Tab);
    vistos << foco();
  }
  EXPECT_EQ(vistos, (QStringList{"recuperacion_cancelar", "recuperacion_enviar",
                                 "recuperacion_email_editor"}));
  tecla(Qt::Key_Escape);
  EXPECT_FALSE(dialogo()->isVisible());
  EXPECT_EQ(foco(), QStringLiteral("boton_olvido"));

  // "Cancelar" does the same; opened again, the dialog starts from the form.
  tecla(Qt::Key_Return);
  ASSERT_TRUE(dialogo()->isVisible());
  ASSERT_TRUE(pulsar("recuperacion_cancelar"));
  EXPECT_FALSE(dialogo()->isVisible());
  EXPECT_EQ(foco(), QStringLiteral("boton_olvido"));
}

}  // namespace
}  // namespace velquin::test
