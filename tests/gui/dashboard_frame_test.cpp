// The dashboard's frame: theme, sidebar, header and switching between the three tabs.

#include "dashboard_test_fixture.h"
#include "kit/boton.h"
#include "kit/icono.h"
#include "kit/texto.h"
#include "views/dashboard_palette.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QSet>
#include <QStyle>

#include <filesystem>

namespace velquin::test {
namespace {

using views::Boton;
namespace db = views::dashboard;

const QStringList kVistas = {QStringLiteral("view_home"), QStringLiteral("view_transfer"),
                             QStringLiteral("view_vault")};
const QStringList kEntradas = {QStringLiteral("menu_home"), QStringLiteral("menu_transfer"),
                               QStringLiteral("menu_vault"), QStringLiteral("menu_mail"),
                               QStringLiteral("menu_pass")};

class DashboardFrameTest : public DashboardTest {
 protected:
  // The visible view's name, with a failure when not exactly one is visible.
  QString vista_visible() {
    QStringList visibles;
    for (const QString& v : kVistas) {
      if (w<QWidget>(v)->isVisible()) visibles << v;
    }
    EXPECT_EQ(visibles.size(), 1) << visibles.join(QLatin1Char(',')).toStdString();
    return visibles.value(0);
  }
  QStringList entradas_activas() {
    QStringList activas;
    for (const QString& e : kEntradas) {
      Boton* b = w<Boton>(e);
      if (b->property("activo").toBool()) {
        activas << e;
        EXPECT_EQ(b->color_icono(), QColor(Qt::white));
        EXPECT_EQ(b->fondo(), views::con_opacidad(Qt::white, 0.1));
      } else {
        EXPECT_EQ(b->color_icono(), views::material::GREY_600) << e.toStdString();
        EXPECT_EQ(b->fondo().alpha(), 0) << e.toStdString();
      }
    }
    return activas;
  }
  QString cabecera() { return w<QLabel>(QStringLiteral("header_title"))->text(); }
};

TEST_F(DashboardFrameTest, OpensDarkOnHomeWithTheFirstEntryActive) {
  abrir();
  EXPECT_EQ(QApplication::style()->objectName(), QStringLiteral("velquin_oscuro"));
  EXPECT_EQ(ventana->palette().color(QPalette::Window), db::BG_PANEL);
  EXPECT_EQ(cabecera(), QStringLiteral("PANEL PRINCIPAL"));
  EXPECT_EQ(vista_visible(), QStringLiteral("view_home"));
  EXPECT_EQ(entradas_activas(), QStringList{QStringLiteral("menu_home")});
  // The figures were filled while the dashboard was built.
  EXPECT_EQ(w<QLabel>(QStringLiteral("txt_archivos_protegidos"))->text(), QStringLiteral("0"));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d GB$"))
                  .match(w<QLabel>(QStringLiteral("txt_espacio_libre"))->text())
                  .hasMatch())
      << w<QLabel>(QStringLiteral("txt_espacio_libre"))->text().toStdString();
  // The tab box is 1100 wide when there is room: in the initial window it is what is left of
  // 1100 after the sidebar (85) and the padding (2 x 40).
  EXPECT_EQ(w<QWidget>(QStringLiteral("view_home_caja"))->width(), 935);
}

TEST_F(DashboardFrameTest, EachEntryShowsOnlyItsTabAndNamesIt) {
  abrir();
  const struct {
    const char* entrada;
    const char* vista;
    const char* titulo;
  } casos[] = {
      {"menu_vault", "view_vault", "MI BÓVEDA"},
      {"menu_transfer", "view_transfer", "KORDANE (BLINDAJE)"},
      {"menu_home", "view_home", "PANEL PRINCIPAL"},
      {"menu_vault", "view_vault", "MI BÓVEDA"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    ASSERT_TRUE(pulsar(w<Boton>(QString::fromUtf8(c.entrada))));
    EXPECT_EQ(vista_visible(), QString::fromUtf8(c.vista));
    EXPECT_EQ(entradas_activas(), QStringList{QString::fromUtf8(c.entrada)});
    EXPECT_EQ(cabecera(), QString::fromUtf8(c.titulo));
  }
}

TEST_F(DashboardFrameTest, AnnouncedModulesAreDisabledAndDoNothing) {
  abrir();
  ASSERT_TRUE(pulsar(w<Boton>(QStringLiteral("menu_vault"))));
  for (const auto& [nombre, tooltip] :
       {std::pair{QStringLiteral("menu_mail"), QStringLiteral("Pellmir (Próximamente)")},
        std::pair{QStringLiteral("menu_pass"), QStringLiteral("Tessvar (Próximamente)")}}) {
    Boton* b = w<Boton>(nombre);
    EXPECT_FALSE(b->isEnabled());
    EXPECT_EQ(b->toolTip(), tooltip);
    EXPECT_FALSE(pulsar(b));
    QTest::mouseClick(b, Qt::LeftButton);  // forced, past what a user could do
    EXPECT_EQ(vista_visible(), QStringLiteral("view_vault"));
    EXPECT_EQ(cabecera(), QStringLiteral("MI BÓVEDA"));
    EXPECT_EQ(entradas_activas(), QStringList{QStringLiteral("menu_vault")});
  }
}

TEST_F(DashboardFrameTest, HomeButtonEqualsPressingTheTransferEntry) {
  abrir();
  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("boton_blindar_primero"))));
  const QString vista = vista_visible();
  const QStringList activas = entradas_activas();
  const QString titulo = cabecera();

  ASSERT_TRUE(pulsar(w<Boton>(QStringLiteral("menu_home"))));
  ASSERT_TRUE(pulsar(w<Boton>(QStringLiteral("menu_transfer"))));
  EXPECT_EQ(vista, QStringLiteral("view_transfer"));
  EXPECT_EQ(vista_visible(), vista);
  EXPECT_EQ(entradas_activas(), activas);
  EXPECT_EQ(cabecera(), titulo);
  EXPECT_EQ(titulo, QStringLiteral("KORDANE (BLINDAJE)"));
}

// Both guides and the results panel name the page of the backend in use: the product's page for
// a hosted backend, the local backend's own, or the one VELQUIN_WEB_URL names. Building the
// dashboard makes no request, so a hosted address can stand here.
TEST_F(DashboardFrameTest, TheGuidesNameThePageOfTheBackendInUse) {
  const struct {
    const char* supabase_url;  // nullptr: the local backend
    const char* web_url;       // VELQUIN_WEB_URL, nullptr: not set
    QString esperada;
  } casos[] = {
      {"https://abc.supabase.co", nullptr, QStringLiteral("https://recibir.velquin.app")},
      {nullptr, nullptr, pagina_local()},
      {nullptr, "https://archivos.example.org/recibir/",
       QStringLiteral("https://archivos.example.org/recibir/")},
      {"https://abc.supabase.co", "https://archivos.example.org",
       QStringLiteral("https://archivos.example.org")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.esperada.toStdString());
    env_.set("SUPABASE_URL", c.supabase_url ? std::string(c.supabase_url) : backend_.url());
    if (c.web_url) {
      env_.set("VELQUIN_WEB_URL", c.web_url);
    } else {
      env_.unset("VELQUIN_WEB_URL");
    }
    abrir();
    EXPECT_EQ(w<views::Parrafo>(QStringLiteral("paso_2_desc"))->text(),
              QStringLiteral("Que entre en ") + c.esperada);
    EXPECT_EQ(w<views::Parrafo>(QStringLiteral("guia_transfer_3"))->text(),
              QStringLiteral("3. Pásale a tu contacto el ID, la Llave y el enlace (%1). Ellos lo "
                             "desencriptarán allí.")
                  .arg(c.esperada));
    EXPECT_EQ(w<QLabel>(QStringLiteral("texto_web_url"))->text(), c.esperada);
    ventana.reset();
  }
}

// An icon name that is not a ligature of its font draws nothing (or its letters): every icon
// the dashboard shows must be one glyph with ink.
TEST_F(DashboardFrameTest, EveryIconIsOneGlyphWithInk) {
  abrir();
  QSet<QString> ids = {QStringLiteral("CLOUD_DONE_OUTLINED")};  // drawn into table rows
  for (auto* i : ventana->findChildren<views::Icono*>()) ids.insert(i->identificador());
  for (auto* b : ventana->findChildren<Boton*>()) {
    if (!b->icono().isEmpty()) ids.insert(b->icono());
  }
  for (const QString& id :
       {QStringLiteral("SECURITY"), QStringLiteral("SHIELD_MOON"), QStringLiteral("TERMINAL"),
        QStringLiteral("COPY"), QStringLiteral("INVENTORY_2_OUTLINED")}) {
    EXPECT_TRUE(ids.contains(id)) << id.toStdString();
  }
  for (const QString& id : ids) {
    SCOPED_TRACE(id.toStdString());
    EXPECT_TRUE(tiene_tinta(views::pixmap_icono(id, 24, Qt::white).toImage()));
    EXPECT_NE(views::glifo_icono(id), 0u);  // one glyph, not the name in letters
  }
}

TEST_F(DashboardFrameTest, AnUnreadableHistoryStopsTheBuildButKeepsTheDarkTheme) {
  // The history file's place is taken by a directory: the controller cannot be made.
  std::filesystem::create_directory(dir_.path() / "boveda_local.db");
  ventana = std::make_unique<views::VentanaPrincipal>();
  views::main(*ventana);
  ventana->set_sesion(sesion_);
  ventana->go(QStringLiteral("/dashboard"));
  EXPECT_EQ(ventana->pantalla(), nullptr);
  EXPECT_FALSE(ventana->fallo().isEmpty());
  EXPECT_EQ(QApplication::style()->objectName(), QStringLiteral("velquin_oscuro"));
  EXPECT_EQ(ventana->palette().color(QPalette::Window), db::BG_PANEL);
}

}  // namespace
}  // namespace velquin::test
