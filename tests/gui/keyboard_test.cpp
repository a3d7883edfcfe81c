// The whole flow by keyboard: Tab order in reading order on every screen, Enter and Space on
// buttons, a visible focus ring, tooltips on keyboard focus, focus after a send, the audit
// dialog's focus handling, and the file dialog giving the keyboard back to the window.

#include "dashboard_test_fixture.h"
#include "kit/selector_archivos.h"
#include "shell_fixture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <filesystem>
#include <functional>
#include <vector>

namespace velquin::test {
namespace {

// Where the keyboard goes: an open popup first, else the focused widget, else the window.
QWidget* destino_teclado(QWidget* ventana) {
  if (QWidget* p = QApplication::activePopupWidget()) return p;
  if (QWidget* f = QApplication::focusWidget()) return f;
  return ventana;
}

void tecla(QWidget* ventana, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
  QTest::keyClick(destino_teclado(ventana), k, m);
}

QString foco() {
  QWidget* f = QApplication::focusWidget();
  return f ? f->objectName() : QStringLiteral("<none>");
}

// Makes the window the active one, as on a desktop, so that it has a focus widget.
void activar(QWidget* ventana) {
  ventana->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(ventana));
}

// The names Tab visits from the screen's own focus until it comes back to the first one.
QStringList recorrido_tab(views::VentanaPrincipal* ventana, int maximo = 40) {
  ventana->pantalla()->setFocus(Qt::OtherFocusReason);
  QStringList vistos;
  for (int i = 0; i < maximo; ++i) {
    tecla(ventana, Qt::Key_Tab);
    const QString f = foco();
    if (!vistos.isEmpty() && f == vistos.first()) break;
    vistos << f;
  }
  return vistos;
}

class WelcomeKeyboardTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    abrir();
    activar(ventana.get());
  }
};

TEST_F(WelcomeKeyboardTest, TabVisitsEveryControlInReadingOrder) {
  EXPECT_EQ(recorrido_tab(ventana.get()),
            (QStringList{"input_email_editor", "input_pass_editor", "input_pass_revelar",
                         "boton_olvido", "boton_login_btn", "enlace_registro"}));
  ASSERT_TRUE(pulsar("enlace_registro"));
  ASSERT_TRUE(esperar_ruta(*ventana, QStringLiteral("/register")));
  EXPECT_EQ(recorrido_tab(ventana.get()),
            (QStringList{"input_email_editor", "input_pass_editor", "input_pass_revelar",
                         "input_confirm_editor", "input_confirm_revelar", "boton_registro_btn",
                         "enlace_login"}));
}

TEST_F(WelcomeKeyboardTest, EnterAndSpaceActivateButtonsButEnterInAFieldDoesNothing) {
  // Enter in a field: no sign-in.
  escribir(campo("input_email"), QStringLiteral("ana@example.com"));
  backend_->clear_requests();
  tecla(ventana.get(), Qt::Key_Return);
  EXPECT_FALSE(ocupado());
  EXPECT_TRUE(texto_barra(*ventana).isEmpty());

  // Space on the reveal toggle, Enter on the sign-in button.
  auto* revelar = w<QWidget>(QStringLiteral("input_pass_revelar"));
  revelar->setFocus(Qt::TabFocusReason);
  tecla(ventana.get(), Qt::Key_Space);
  EXPECT_TRUE(campo("input_pass")->revelado());
  w<QWidget>(QStringLiteral("boton_login_btn"))->setFocus(Qt::TabFocusReason);
  tecla(ventana.get(), Qt::Key_Return);
  EXPECT_TRUE(esperar([this] { return !texto_barra(*ventana).isEmpty(); }, 30000));

  // Enter on the link navigates.
  w<QWidget>(QStringLiteral("enlace_registro"))->setFocus(Qt::TabFocusReason);
  tecla(ventana.get(), Qt::Key_Enter);
  EXPECT_TRUE(esperar_ruta(*ventana, QStringLiteral("/register")));
}

// Renders `b` as the user sees it in one state.
QImage aspecto(views::Boton* b, const std::function<void()>& poner) {
  poner();
  QApplication::processEvents();
  return b->grab().toImage();
}

TEST_F(WelcomeKeyboardTest, KeyboardFocusDrawsARingUnlikeHover) {
  for (const char* nombre : {"boton_login_btn", "enlace_registro", "input_pass_revelar"}) {
    SCOPED_TRACE(nombre);
    auto* b = w<views::Boton>(QString::fromLatin1(nombre));
    ventana->pantalla()->setFocus();
    const QImage normal = aspecto(b, [] {});
    const QImage enfocado = aspecto(b, [b] { b->setFocus(Qt::TabFocusReason); });
    ventana->pantalla()->setFocus();
    const QImage encima = aspecto(b, [b] {
      QEnterEvent entrar(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
      QApplication::sendEvent(b, &entrar);
    });
    QEvent salir(QEvent::Leave);
    QApplication::sendEvent(b, &salir);
    EXPECT_NE(enfocado, normal);
    EXPECT_NE(enfocado, encima);
    // The ring lies along the edge, where hover changes nothing but the veil.
    const QPoint borde(2, b->height() / 2);
    EXPECT_NE(enfocado.pixel(borde), encima.pixel(borde));
  }
}

class DashboardKeyboardTest : public DashboardTest {
 protected:
  void abrir_activa() {
    abrir();
    activar(ventana.get());
  }
  void abrir_transferencia() {
    abrir_activa();
    ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("menu_transfer"))));
  }
  void enviar_uno() {
    const std::string ruta = dir_.file("nota.txt");
    write_file(ruta, "hola");
    ASSERT_TRUE(elegir(ruta));
    ASSERT_TRUE(enviar());
  }
  QString cabecera() { return w<QLabel>(QStringLiteral("header_title"))->text(); }
};

TEST_F(DashboardKeyboardTest, TabVisitsEveryControlOfEachTabInReadingOrder) {
  abrir_activa();
  const QStringList menu{"menu_home", "menu_transfer", "menu_vault", "avatar"};
  EXPECT_EQ(recorrido_tab(ventana.get()),
            menu + QStringList(QStringLiteral("boton_blindar_primero")));

  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("menu_vault"))));
  EXPECT_EQ(recorrido_tab(ventana.get()),
            menu + QStringList(QStringLiteral("boton_vaciar_boveda")));

  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("menu_transfer"))));
  enviar_uno();
  const QStringList transferencia{"boton_seleccionar",
                                  "opciones_tiempo",
                                  "opciones_descargas",
                                  "texto_id_editor",
                                  "boton_copiar_id",
                                  "texto_llave_editor",
                                  "texto_llave_revelar",
                                  "boton_copiar_llave",
                                  "boton_copiar_web",
                                  "boton_copiar_enlace_completo",
                                  "boton_copiar_enlace_sin_llave",
                                  "boton_prueba_cifrado",
                                  "boton_revocar_resultado"};
  EXPECT_EQ(recorrido_tab(ventana.get()), menu + transferencia);
}

TEST_F(DashboardKeyboardTest, SidebarEntriesWorkByKeyboardAndShowTheirTooltip) {
  abrir_activa();
  const struct {
    const char* entrada;
    Qt::Key tecla;
    const char* cabecera;
    const char* ayuda;
  } casos[] = {
      {"menu_vault", Qt::Key_Return, "MI BÓVEDA", "Mi Bóveda"},
      {"menu_transfer", Qt::Key_Space, "KORDANE (BLINDAJE)", "Kordane (Blindaje)"},
      {"menu_home", Qt::Key_Enter, "PANEL PRINCIPAL", "Panel Principal"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    w<QWidget>(QString::fromLatin1(c.entrada))->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(esperar([&] { return QToolTip::isVisible(); }, 3000));
    EXPECT_EQ(QToolTip::text(), QString::fromUtf8(c.ayuda));
    tecla(ventana.get(), c.tecla);
    EXPECT_EQ(cabecera(), QString::fromUtf8(c.cabecera));
  }
  // A mouse focus shows no tooltip of its own; leaving by Tab hides it.
  tecla(ventana.get(), Qt::Key_Tab);
  EXPECT_TRUE(esperar(
      [] { return !QToolTip::isVisible() || QToolTip::text() != "Panel Principal"; }, 3000));
}

// The home tab's button goes with its tab: the focus goes on into the transfer tab (its first
// control), by keyboard or by mouse, not back to the sidebar.
TEST_F(DashboardKeyboardTest, AfterTheHomeButtonTheFocusIsOnTheTransferTabsFirstControl) {
  abrir_activa();
  w<QWidget>(QStringLiteral("boton_blindar_primero"))->setFocus(Qt::TabFocusReason);
  tecla(ventana.get(), Qt::Key_Return);
  ASSERT_EQ(cabecera(), QStringLiteral("KORDANE (BLINDAJE)"));
  EXPECT_EQ(foco(), QStringLiteral("boton_seleccionar"));
  // The next Tab goes on through the tab, as from its start.
  tecla(ventana.get(), Qt::Key_Tab);
  EXPECT_EQ(foco(), QStringLiteral("opciones_tiempo"));

  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("menu_home"))));
  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("boton_blindar_primero"))));
  EXPECT_EQ(foco(), QStringLiteral("boton_seleccionar"));
}

TEST_F(DashboardKeyboardTest, AfterASendTheFocusIsOnTheId) {
  abrir_transferencia();
  enviar_uno();
  EXPECT_EQ(foco(), QStringLiteral("texto_id_editor"));
}

TEST_F(DashboardKeyboardTest, TheAuditDialogHoldsTheFocusAndGivesItBack) {
  abrir_transferencia();
  enviar_uno();
  auto* abrir_boton = w<QWidget>(QStringLiteral("boton_prueba_cifrado"));
  auto* dialogo = w<QWidget>(QStringLiteral("dialogo_prueba"));
  abrir_boton->setFocus(Qt::TabFocusReason);
  tecla(ventana.get(), Qt::Key_Return);
  ASSERT_TRUE(dialogo->isVisible());
  EXPECT_TRUE(dialogo->isAncestorOf(QApplication::focusWidget())) << foco().toStdString();
  for (int i = 0; i < 5; ++i) {
    tecla(ventana.get(), i % 2 ? Qt::Key_Backtab : Qt::Key_Tab,
          i % 2 ? Qt::ShiftModifier : Qt::NoModifier);
    EXPECT_TRUE(dialogo->isAncestorOf(QApplication::focusWidget())) << foco().toStdString();
  }
  tecla(ventana.get(), Qt::Key_Escape);
  EXPECT_FALSE(dialogo->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), abrir_boton);

  // Opened with the mouse elsewhere focused and closed with "Cerrar" by keyboard: the same.
  w<QWidget>(QStringLiteral("texto_id_editor"))->setFocus();
  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("boton_prueba_cifrado"))));
  ASSERT_TRUE(dialogo->isVisible());
  w<QWidget>(QStringLiteral("boton_cerrar_auditoria"))->setFocus(Qt::TabFocusReason);
  tecla(ventana.get(), Qt::Key_Return);
  EXPECT_FALSE(dialogo->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), abrir_boton);
}

// The real file dialog (Qt's own, as tests use no native dialog), closed in each way a user
// closes it. Afterwards the window is active, no popup is left, and one key press and one click
// act on the window at once.
struct Cierre {
  const char* nombre;
  bool elige;
  std::function<void(QFileDialog*, const QString& archivo)> cerrar;
};

void PrintTo(const Cierre& c, std::ostream* os) { *os << c.nombre; }

class FileDialogKeyboardTest : public DashboardKeyboardTest,
                               public ::testing::WithParamInterface<Cierre> {};

TEST_P(FileDialogKeyboardTest, TheWindowHasTheKeyboardAndMouseAgain) {
  const Cierre& c = GetParam();
  // A folder the dialog has not read yet, as when a user goes straight to typing.
  const std::filesystem::path carpeta = dir_.path() / "recibidos";
  std::filesystem::create_directory(carpeta);
  write_file((carpeta / "informe_final.txt").string(), "datos");
  abrir_transferencia();
  auto* examinar = w<QAbstractButton>(QStringLiteral("boton_seleccionar"));
  examinar->setFocus(Qt::TabFocusReason);
  tecla(ventana.get(), Qt::Key_Return);
  auto* dialogo = views::SelectorArchivos::de(ventana.get())->dialogo();
  ASSERT_TRUE(esperar([dialogo] { return dialogo->isVisible(); }, 5000));
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialogo));
  // The dialog's folder model reads the folder on a thread; once it has, a completion the
  // dialog had to hide for want of entries comes back.
  auto* modelo = dialogo->findChild<QFileSystemModel*>();
  ASSERT_NE(modelo, nullptr);
  QSignalSpy leida(modelo, &QFileSystemModel::directoryLoaded);
  dialogo->setDirectory(QString::fromStdString(carpeta.string()));

  c.cerrar(dialogo, QStringLiteral("informe_final.txt"));
  ASSERT_TRUE(esperar([dialogo] { return !dialogo->isVisible(); }, 5000));
  (void)esperar([&] { return leida.count() > 0; }, 3000);
  QTest::qWait(0);
  EXPECT_EQ(w<QLabel>(QStringLiteral("texto_nombre_archivo"))->text(),
            c.elige ? QStringLiteral("informe_final.txt") : QString());

  EXPECT_TRUE(esperar([] { return QApplication::activePopupWidget() == nullptr; }, 3000))
      << "a popup is left open";
  EXPECT_TRUE(esperar([this] { return QApplication::activeWindow() == ventana.get(); }, 3000));
  // One key press through the window reaches its focused control: Enter on the vault entry.
  w<QWidget>(QStringLiteral("menu_vault"))->setFocus(Qt::TabFocusReason);
  QTest::keyClick(ventana->windowHandle(), Qt::Key_Return);
  EXPECT_EQ(cabecera(), QStringLiteral("MI BÓVEDA"));
  // One click reaches it too.
  QTest::mouseClick(w<QWidget>(QStringLiteral("menu_transfer")), Qt::LeftButton);
  EXPECT_EQ(cabecera(), QStringLiteral("KORDANE (BLINDAJE)"));
}

QLineEdit* campo_nombre(QFileDialog* d) { return d->findChild<QLineEdit*>("fileNameEdit"); }

// Types the name as a user does; the completion list opens on the way.
void teclear_nombre(QFileDialog* d, const QString& nombre) {
  QLineEdit* e = campo_nombre(d);
  ASSERT_NE(e, nullptr);
  e->setFocus();
  for (const QChar ch : nombre) {
    QWidget* a = QApplication::activePopupWidget();
    QTest::keyClicks(a ? a : static_cast<QWidget*>(e), QString(ch));
  }
  (void)esperar([] { return QApplication::activePopupWidget() != nullptr; }, 2000);
}

QPushButton* boton_dialogo(QFileDialog* d, QDialogButtonBox::StandardButton b) {
  auto* caja = d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  return caja ? caja->button(b) : nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    , FileDialogKeyboardTest,
    ::testing::Values(Cierre{"EnterOnANameTypedAtOnce", true,
                             [](QFileDialog* d, const QString& n) {
                               QTest::keyClicks(campo_nombre(d), n);
                               QTest::keyClick(campo_nombre(d), Qt::Key_Return);
                             }},
                      Cierre{"EnterOnATypedName", true,
                             [](QFileDialog* d, const QString& n) {
                               teclear_nombre(d, n);
                               QWidget* a = QApplication::activePopupWidget();
                               QTest::keyClick(a ? a : static_cast<QWidget*>(campo_nombre(d)),
                                               Qt::Key_Return);
                               // The popup may have taken the first Enter to complete the name.
                               if (d->isVisible()) QTest::keyClick(campo_nombre(d), Qt::Key_Return);
                             }},
                      Cierre{"OpenButton", true,
                             [](QFileDialog* d, const QString& n) {
                               teclear_nombre(d, n);
                               if (QWidget* a = QApplication::activePopupWidget()) a->hide();
                               QPushButton* abrir = boton_dialogo(d, QDialogButtonBox::Open);
                               ASSERT_NE(abrir, nullptr);
                               QTest::mouseClick(abrir, Qt::LeftButton);
                             }},
                      Cierre{"DoubleClick", true,
                             [](QFileDialog* d, const QString& n) {
                               auto* lista =
                                   d->findChild<QAbstractItemView*>(QStringLiteral("listView"));
                               ASSERT_NE(lista, nullptr);
                               QModelIndex i;
                               ASSERT_TRUE(esperar(
                                   [&] {
                                     const auto encontrados = lista->model()->match(
                                         lista->rootIndex().isValid()
                                             ? lista->model()->index(0, 0, lista->rootIndex())
                                             : lista->model()->index(0, 0),
                                         Qt::DisplayRole, n, 1, Qt::MatchExactly);
                                     if (!encontrados.isEmpty()) i = encontrados.first();
                                     return i.isValid() && !lista->visualRect(i).isEmpty();
                                   },
                                   5000));
                               const QPoint p = lista->visualRect(i).center();
                               QTest::mouseClick(lista->viewport(), Qt::LeftButton, {}, p);
                               QTest::mouseDClick(lista->viewport(), Qt::LeftButton, {}, p);
                             }},
                      Cierre{"CancelButton", false,
                             [](QFileDialog* d, const QString& n) {
                               teclear_nombre(d, n);
                               if (QWidget* a = QApplication::activePopupWidget()) a->hide();
                               QPushButton* cancelar = boton_dialogo(d, QDialogButtonBox::Cancel);
                               ASSERT_NE(cancelar, nullptr);
                               QTest::mouseClick(cancelar, Qt::LeftButton);
                             }},
                      Cierre{"Escape", false,
                             [](QFileDialog* d, const QString&) {
                               QTest::keyClick(campo_nombre(d), Qt::Key_Escape);
                             }}),
    [](const auto& info) { return std::string(info.param.nombre); });

}  // namespace
}  // namespace velquin::test
