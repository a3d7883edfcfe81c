// The program with accessibility on, as under a screen reader: a reader in the process hears
// every event and walks the whole tree after each step of a session (routes, sign-in, tab
// changes, a send, a failed send, the audit dialog, a wipe).

#include "kit/selector_archivos.h"
#include "lector_accesible.h"
#include "shell_fixture.h"

#include "dashboard_test_fixture.h"
#include "kit/tema.h"
#include "views/dashboard_audit_dialog.h"

#include <QAbstractButton>
#include <QAccessibleInterface>
#include <QLineEdit>
#include <QTest>

#include <functional>
#include <vector>

namespace velquin::test {
namespace {

class AccessibilityTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    (void)backend_.create_confirmed_user("ana@example.com", "secreto123");
  }

  // Reads the whole window, as a reader does after each change it hears of: first with the
  // child counts it was told last time, then afresh.
  void leer_todo(const char* paso) {
    SCOPED_TRACE(paso);
    EXPECT_EQ(lector_.releer_con_cuentas_viejas(), QStringList()) << "children past the end";
    const QList<NodoAccesible> nodos = lector_.recorrer(ventana.get());
    EXPECT_GT(nodos.size(), 10);
  }

  [[nodiscard]] bool pulsar_nombre(const QString& nombre) {
    auto* b = w<QAbstractButton>(nombre);
    if (!b) return false;
    (void)esperar([b] { return b->isVisible() && !b->rect().isEmpty(); }, 3000);
    return clic(b);
  }

  [[nodiscard]] bool enviando() {
    auto* anillo = w<views::AnilloProgreso>(QStringLiteral("cargando"));
    return anillo && anillo->isVisible();
  }

  LectorAccesible lector_;
};

TEST_F(AccessibilityTest, AWholeSessionUnderAReaderDoesNotCrash) {
  abrir();
  leer_todo("login");

  // Routes: to the registration screen and back; each replaces the screen.
  ASSERT_TRUE(pulsar_nombre(QStringLiteral("enlace_registro")));
  ASSERT_TRUE(esperar_ruta(*ventana, QStringLiteral("/register")));
  leer_todo("register");
  ASSERT_TRUE(pulsar_nombre(QStringLiteral("boton_registro_btn")));  // empty fields: orange bar
  leer_todo("register bar");
  ASSERT_TRUE(pulsar_nombre(QStringLiteral("enlace_login")));
  ASSERT_TRUE(esperar_ruta(*ventana, QStringLiteral("/login")));
  leer_todo("login again");

  // A failed sign-in, then a good one.
  escribir(campo("input_email"), QStringLiteral("ana@example.com"));
  escribir(campo("input_pass"), QStringLiteral("otra"));
  ASSERT_TRUE(pulsar_y_esperar("boton_login_btn"));
  leer_todo("failed sign-in");
  campo("input_pass")->setText(QStringLiteral("secreto123"));
  ASSERT_TRUE(pulsar("boton_login_btn"));
  ASSERT_TRUE(esperar_ruta(*ventana, QStringLiteral("/dashboard"), 30000));
  leer_todo("dashboard");

  // Tab changes, the home tab's button included.
  for (const char* entrada : {"menu_vault", "menu_home", "menu_transfer", "menu_home"}) {
    ASSERT_TRUE(pulsar_nombre(QString::fromLatin1(entrada))) << entrada;
    leer_todo(entrada);
  }
  ASSERT_TRUE(pulsar_nombre(QStringLiteral("boton_blindar_primero")));
  leer_todo("transfer");

  // Sends: good ones (the results panel appears, the history table fills), a failed one.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string ruta = dir_.file("envio" + std::to_string(i) + ".txt");
    write_file(ruta, std::string(5000 + i, 'x'));
    if (i == 1) backend_->fail_next_uploads(1, 500);
    views::SelectorArchivos::responder_en_pruebas(
        [ruta] { return QStringList{QString::fromStdString(ruta)}; });
    ASSERT_TRUE(pulsar_nombre(QStringLiteral("boton_seleccionar")));
    views::SelectorArchivos::responder_en_pruebas({});
    leer_todo("picked");
    ASSERT_TRUE(pulsar_nombre(QStringLiteral("boton_enviar")));
    leer_todo("sending");
    ASSERT_TRUE(esperar([this] { return !enviando(); }, 60000));
    leer_todo("sent");
    QTest::qWait(0);
    leer_todo("sent, settled");
  }

  // The audit dialog, opened and closed.
  ASSERT_TRUE(pulsar_nombre(QStringLiteral("boton_prueba_cifrado")));
  leer_todo("audit open");
  ASSERT_TRUE(pulsar_nombre(QStringLiteral("boton_cerrar_auditoria")));
  leer_todo("audit closed");

  // Copy, then the wipe on the vault tab.
  ASSERT_TRUE(pulsar_nombre(QStringLiteral("boton_copiar_id")));
  leer_todo("copied");
  ASSERT_TRUE(pulsar_nombre(QStringLiteral("menu_vault")));
  ASSERT_TRUE(pulsar_nombre(QStringLiteral("boton_vaciar_boveda")));
  leer_todo("wiped");
  QTest::qWait(0);
  leer_todo("wiped, settled");
  EXPECT_GT(lector_.eventos(), 0) << "the bars were announced";
}

// What a reader must find for one control: its widget, role and name (and value, if any).
struct Lectura {
  const char* objeto;
  QAccessible::Role rol;
  const char* nombre;
  const char* valor = nullptr;
};

// Every control of the screen on show is read as the table says; besides, every visible
// paragraph is static text with its words, every field is named and every icon-only button is
// named by its tooltip.
void comprobar_pantalla(QWidget* ventana, const LectorAccesible& lector,
                        const std::vector<Lectura>& tabla) {
  const QList<NodoAccesible> nodos = lector.recorrer(ventana);
  for (const Lectura& l : tabla) {
    SCOPED_TRACE(l.objeto);
    auto* w = ventana->findChild<QWidget*>(QString::fromLatin1(l.objeto));
    ASSERT_NE(w, nullptr);
    const NodoAccesible* n = buscar_nodo(nodos, QString::fromLatin1(l.objeto));
    ASSERT_NE(n, nullptr) << "not in the accessible tree";
    EXPECT_EQ(n->rol, l.rol);
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
    EXPECT_EQ(n->nombre, QString::fromUtf8(l.nombre));
    if (l.valor) {
      // A list is named by its label, which also labels it by relation, and valued by the
      // option chosen.
      EXPECT_EQ(i->text(QAccessible::Name), QString::fromUtf8(l.nombre));
      EXPECT_EQ(i->text(QAccessible::Value), QString::fromUtf8(l.valor));
      QString etiqueta;
      for (const auto& [otro, relacion] : i->relations(QAccessible::Label)) {
        if (otro) etiqueta = otro->text(QAccessible::Name);
      }
      EXPECT_EQ(etiqueta, QString::fromUtf8(l.nombre));
    }
  }
  for (auto* p : ventana->findChildren<views::Parrafo*>()) {
    if (!p->isVisible()) continue;
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(p);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->role(), QAccessible::StaticText) << p->text().toStdString();
    EXPECT_EQ(i->text(QAccessible::Name), p->text());
  }
  for (auto* e : ventana->findChildren<QLineEdit*>()) {
    if (!e->isVisible()) continue;
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(e)->text(QAccessible::Name).isEmpty())
        << e->objectName().toStdString();
  }
  for (auto* b : ventana->findChildren<views::Boton*>()) {
    if (!b->isVisible() || !b->text().isEmpty()) continue;
    EXPECT_EQ(QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name), b->toolTip())
        << b->objectName().toStdString();
  }
}

using R = QAccessible::Role;

TEST_F(AccessibilityTest, WelcomeScreensAreReadByTheirLabels) {
  abrir();
  comprobar_pantalla(ventana.get(), lector_,
                     {{"input_email_editor", R::EditableText, "Tu correo"},
                      {"input_pass_editor", R::EditableText, "Tu contraseña"},
                      {"input_pass_revelar", R::Button, "Mostrar"},
                      {"boton_olvido", R::Button, "¿Has olvidado tu contraseña?"},
                      {"boton_login_btn", R::Button, "Entrar"},
                      {"enlace_registro", R::Button, "Regístrate gratis"},
                      {"titular", R::StaticText, "Envía tus archivos bajo llave."}});
  // The toggle says what it will do next.
  ASSERT_TRUE(clic(w<QAbstractButton>(QStringLiteral("input_pass_revelar"))));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(w<QWidget>(QStringLiteral("input_pass_revelar")))
                ->text(QAccessible::Name),
            QStringLiteral("Ocultar"));

  ASSERT_TRUE(pulsar("enlace_registro"));
  ASSERT_TRUE(esperar_ruta(*ventana, QStringLiteral("/register")));
  comprobar_pantalla(
      ventana.get(), lector_,
      {{"input_email_editor", R::EditableText, "Tu correo electrónico"},
       {"input_pass_editor", R::EditableText, "Invéntate una contraseña segura"},
       {"input_confirm_editor", R::EditableText, "Escríbela de nuevo para confirmarla"},
       {"input_confirm_revelar", R::Button, "Mostrar"},
       {"boton_registro_btn", R::Button, "Crear mi cuenta gratis"},
       {"enlace_login", R::Button, "Entrar ahora"},
       {"titular", R::StaticText, "Tu privacidad, de vuelta a tus manos."}});
}

TEST_F(AccessibilityTest, ANotificationBarIsAnnouncedAndReadable) {
  abrir();
  (void)lector_.tomar_alertas();
  ASSERT_TRUE(pulsar_y_esperar("boton_login_btn"));
  const QString esperado = QStringLiteral("Vaya, algo ha fallado: Credenciales incorrectas");
  ASSERT_TRUE(esperar([&] { return texto_barra(*ventana) == esperado; }));
  EXPECT_EQ(lector_.tomar_alertas(), QStringList{esperado});
  const QList<NodoAccesible> nodos = lector_.recorrer(ventana.get());
  const NodoAccesible* barra = buscar_nodo(nodos, QStringLiteral("barra_notificacion"));
  ASSERT_NE(barra, nullptr);
  EXPECT_EQ(barra->rol, R::AlertMessage);
  EXPECT_EQ(barra->nombre, esperado);
}

TEST_F(AccessibilityTest, TheStartupErrorIsReadAsText) {
  env_.unset("SUPABASE_URL");
  abrir();
  comprobar_pantalla(ventana.get(), lector_,
                     {{"fallo_mensaje", R::StaticText, "Error: Credenciales no configuradas."}});
  EXPECT_NE(buscar_nodo(lector_.recorrer(ventana.get()), QStringLiteral("fallo_pista")), nullptr);
}

class AccessibleDashboardTest : public DashboardTest {
 protected:
  LectorAccesible lector_;
};

TEST_F(AccessibleDashboardTest, EveryTabIsReadByNamesAndRoles) {
  abrir();
  comprobar_pantalla(ventana.get(), lector_,
                     {{"menu_home", R::Button, "Panel Principal"},
                      {"menu_transfer", R::Button, "Kordane (Blindaje)"},
                      {"menu_vault", R::Button, "Mi Bóveda"},
                      {"menu_mail", R::Button, "Pellmir (Próximamente)"},
                      {"menu_pass", R::Button, "Tessvar (Próximamente)"},
                      {"header_title", R::StaticText, "PANEL PRINCIPAL"},
                      {"boton_blindar_primero", R::Button, "Blindar mi primer archivo"}});

  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("menu_vault"))));
  comprobar_pantalla(ventana.get(), lector_,
                     {{"header_title", R::StaticText, "MI BÓVEDA"},
                      {"boton_vaciar_boveda", R::Button, "Vaciar Bóveda (Anti-Forense)"}});

  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("menu_transfer"))));
  const std::string ruta = dir_.file("nota.txt");
  write_file(ruta, "hola");
  ASSERT_TRUE(elegir(ruta));
  ASSERT_TRUE(enviar());
  comprobar_pantalla(
      ventana.get(), lector_,
      {{"opciones_tiempo", R::ComboBox, "Tiempo de Vida (Autodestrucción)", "24 Horas"},
       {"boton_seleccionar", R::Button, "Examinar mi Equipo"},
       {"texto_id_editor", R::EditableText, "ID SEGUIMIENTO (Público)"},
       {"texto_llave_editor", R::EditableText, "LLAVE MAESTRA (Privada)"},
       {"texto_llave_revelar", R::Button, "Mostrar"},
       {"boton_copiar_id", R::Button, "Copiar ID"},
       {"boton_copiar_llave", R::Button, "Copiar Llave"},
       {"boton_copiar_web", R::Button, "Copiar enlace web"},
       {"boton_copiar_enlace_completo", R::Button, "Copiar enlace completo"},
       {"boton_copiar_enlace_sin_llave", R::Button, "Copiar enlace sin llave"},
       {"boton_prueba_cifrado", R::Button, "Auditoría: Ver Carga Cifrada"}});

  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("boton_prueba_cifrado"))));
  comprobar_pantalla(ventana.get(), lector_,
                     {{"dialogo_prueba", R::Dialog, "Auditoría de Carga Útil"},
                      {"boton_cerrar_auditoria", R::Button, "Cerrar"}});
}

// The boxes of the layout (cards, panels, rows) are no "frame" for a reader, which would
// announce one around every card: on every tab no node of the tree is a frame, and every control
// is still reached by walking down from the window.
TEST_F(AccessibleDashboardTest, LayoutBoxesAreNoFramesAndEveryControlIsReached) {
  abrir();
  const auto comprobar = [&](const char* pestana, const QStringList& controles) {
    SCOPED_TRACE(pestana);
    const QList<NodoAccesible> nodos = lector_.recorrer(ventana.get());
    QStringList marcos;
    for (const NodoAccesible& n : nodos) {
      if (n.rol == R::Border) marcos << (n.objeto.isEmpty() ? QStringLiteral("?") : n.objeto);
    }
    EXPECT_TRUE(marcos.isEmpty()) << marcos.join(QLatin1Char(' ')).toStdString();
    for (const QString& c : controles) {
      const NodoAccesible* n = buscar_nodo(nodos, c);
      ASSERT_NE(n, nullptr) << c.toStdString() << " is not reached";
      EXPECT_FALSE(n->invisible) << c.toStdString();
    }
  };
  comprobar("home", {QStringLiteral("menu_home"), QStringLiteral("boton_blindar_primero"),
                     QStringLiteral("txt_espacio_libre")});
  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("menu_transfer"))));
  const std::string ruta = dir_.file("nota.txt");
  write_file(ruta, "hola");
  ASSERT_TRUE(elegir(ruta));
  ASSERT_TRUE(enviar());
  comprobar("transfer", {QStringLiteral("boton_seleccionar"), QStringLiteral("opciones_tiempo"),
                         QStringLiteral("opciones_descargas"), QStringLiteral("texto_id_editor"),
                         QStringLiteral("boton_copiar_id"), QStringLiteral("boton_prueba_cifrado"),
                         QStringLiteral("texto_nombre_archivo")});
  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("menu_vault"))));
  comprobar("vault", {QStringLiteral("boton_vaciar_boveda"), QStringLiteral("tabla_historial")});
}

}  // namespace
}  // namespace velquin::test
