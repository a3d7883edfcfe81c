// Start-up and navigation: the window settings, the routes, the notification bars that belong
// to the window, and what the window shows when a screen cannot be built.

#include "kit/tema.h"
#include "shell_fixture.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <cstdlib>
#include <filesystem>

#include <ostream>

namespace velquin::test {
namespace {

using views::material::GREEN;

class WindowTest : public ShellTest {};

TEST_F(WindowTest, StartsOnTheLoginScreenWithTheWindowSettings) {
  abrir();
  EXPECT_EQ(ventana->windowTitle(), QStringLiteral("Velquin Workspace"));
  EXPECT_EQ(ventana->size(), QSize(1100, 700));
  EXPECT_EQ(ventana->minimumSize(), QSize(900, 600));
  EXPECT_EQ(ventana->contentsMargins(), QMargins());
  EXPECT_EQ(ventana->route(), QStringLiteral("/login"));
  ASSERT_NE(ventana->pantalla(), nullptr);
  EXPECT_EQ(ventana->pantalla()->objectName(), QStringLiteral("pantalla_login"));
  EXPECT_EQ(ventana->pantalla()->geometry(), ventana->centralWidget()->rect()) << "no padding";
  EXPECT_TRUE(ventana->fallo().isEmpty());

  ventana->resize(700, 400);
  EXPECT_EQ(ventana->size(), QSize(900, 600)) << "not resizable below the minimum";
}

TEST_F(WindowTest, UnknownRouteLeavesTheWindowEmpty) {
  abrir();
  ventana->go(QStringLiteral("/ajustes"));
  EXPECT_EQ(ventana->route(), QStringLiteral("/ajustes"));
  EXPECT_EQ(ventana->pantalla(), nullptr);
  EXPECT_TRUE(ventana->fallo().isEmpty());
  EXPECT_EQ(ventana->centralWidget()->findChild<QWidget*>(QStringLiteral("pantalla_login")),
            nullptr);
}

TEST_F(WindowTest, DashboardWithoutASessionShowsTheLoginScreen) {
  abrir();
  ventana->go(QStringLiteral("/dashboard"));
  EXPECT_EQ(ventana->route(), QStringLiteral("/login"));
  ASSERT_NE(ventana->pantalla(), nullptr);
  EXPECT_EQ(ventana->pantalla()->objectName(), QStringLiteral("pantalla_login"));
}

TEST_F(WindowTest, EveryNavigationBuildsTheScreenAnew) {
  abrir();
  QPointer<QWidget> primera = ventana->pantalla();
  ventana->go(QStringLiteral("/login"));
  EXPECT_NE(ventana->pantalla(), primera.data());
  EXPECT_TRUE(esperar([&] { return primera.isNull(); })) << "the old screen is deleted";
}

TEST_F(WindowTest, NotificationBarSurvivesNavigationAndClosesByItself) {
  abrir();
  ventana->notificar(QStringLiteral("Hola"), GREEN);
  QPointer<views::BarraNotificacion> barra = ventana->barra();
  ASSERT_FALSE(barra.isNull());
  ventana->go(QStringLiteral("/register"));
  ASSERT_EQ(ventana->barra(), barra.data());
  EXPECT_EQ(texto_barra(*ventana), QStringLiteral("Hola"));
  // Drawn over the new screen: the topmost widget at the bar's centre is the bar (or its text).
  QWidget* arriba = ventana->centralWidget()->childAt(barra->geometry().center());
  EXPECT_TRUE(arriba == barra || (arriba && barra->isAncestorOf(arriba)));
  EXPECT_EQ(barra->width(), ventana->centralWidget()->width());

  // A new message raises a new bar in its place.
  ventana->notificar(QStringLiteral("Adiós"), views::material::RED);
  EXPECT_NE(ventana->barra(), barra.data());
  EXPECT_EQ(texto_barra(*ventana), QStringLiteral("Adiós"));
  EXPECT_TRUE(esperar([&] { return ventana->barra() == nullptr; }, 10000));
}

// A screen that cannot be built: the window shows the failure's message and a hint, and the
// program goes on.
struct CasoFallo {
  const char* nombre;
  std::function<void(const TempDir&, EnvGuard&)> romper;
  const char* mensaje;  // exact, or nullptr: any
  const char* pista;    // a word the hint must contain
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CasoFallo& c, std::ostream* os) { *os << c.nombre; }

class WindowFailureTest : public WindowTest, public ::testing::WithParamInterface<CasoFallo> {};

TEST_P(WindowFailureTest, ShowsTheMessageWithAHint) {
  const CasoFallo& c = GetParam();
  c.romper(dir_, env_);
  abrir();
  EXPECT_EQ(ventana->pantalla(), nullptr);
  ASSERT_FALSE(ventana->fallo().isEmpty());
  if (c.mensaje) {
    EXPECT_EQ(ventana->fallo(), QString::fromUtf8(c.mensaje));
  }
  auto* mensaje = w<views::Parrafo>(QStringLiteral("fallo_mensaje"));
  auto* pista = w<views::Parrafo>(QStringLiteral("fallo_pista"));
  ASSERT_TRUE(mensaje && pista);
  EXPECT_TRUE(mensaje->isVisible());
  EXPECT_EQ(mensaje->text(), ventana->fallo());
  EXPECT_TRUE(pista->text().contains(QString::fromUtf8(c.pista))) << pista->text().toStdString();
  // Started from the menu, the working folder is not one the user chose: the hint names it.
  EXPECT_TRUE(pista->text().contains(QDir::currentPath())) << pista->text().toStdString();

  // Once the cause is gone, the next navigation builds the screen.
  env_.set("SUPABASE_URL", backend_.url()).set("SUPABASE_KEY", backend_.key());
  env_.unset("VELQUIN_WEB_URL");
  std::filesystem::remove_all(dir_.path() / "boveda_local.db");
  ventana->go(QStringLiteral("/login"));
  ASSERT_NE(ventana->pantalla(), nullptr) << ventana->fallo().toStdString();
  EXPECT_TRUE(ventana->fallo().isEmpty());
  EXPECT_EQ(ventana->findChild<QWidget*>(QStringLiteral("fallo_mensaje")), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    , WindowFailureTest,
    ::testing::Values(CasoFallo{"MissingUrl",
                                [](const TempDir&, EnvGuard& e) { e.unset("SUPABASE_URL"); },
                                "Error: Credenciales no configuradas.", "SUPABASE_URL"},
                      CasoFallo{"MissingKey",
                                [](const TempDir&, EnvGuard& e) { e.unset("SUPABASE_KEY"); },
                                "Error: Credenciales no configuradas.", "SUPABASE_KEY"},
                      CasoFallo{"PlainHttpWebPage",
                                [](const TempDir&, EnvGuard& e) {
                                  e.set("VELQUIN_WEB_URL", "http://archivos.example.org/");
                                },
                                "Error: VELQUIN_WEB_URL usa http:// sin cifrar con un servidor "
                                "que no es local; use https:// (http:// solo se admite para "
                                "127.0.0.1, ::1 o localhost).",
                                "VELQUIN_WEB_URL"},
                      CasoFallo{"HistoryFileUnusable",
                                [](const TempDir& d, EnvGuard&) {
                                  // A directory where the history file should be: it cannot be
                                  // opened.
                                  std::filesystem::create_directory(d.path() / "boveda_local.db");
                                },
                                nullptr, "boveda_local.db"}),
    [](const auto& info) { return std::string(info.param.nombre); });

}  // namespace
}  // namespace velquin::test
