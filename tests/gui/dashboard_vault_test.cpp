// The vault tab: the history table and its empty state, the live figures and the wipe.

#include "dashboard_test_fixture.h"
#include "kit/boton.h"
#include "services/vault_service.h"
#include "views/dashboard_palette.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTableWidget>

#include <sqlite3.h>

namespace velquin::test {
namespace {

using views::Boton;
namespace mat = views::material;

// The accessors find the vault tab's widgets by object name; historial_previo writes straight to
// the local store before the window opens, so the table loads those rows at startup.
class DashboardVaultTest : public DashboardTest {
 protected:
  void abrir_boveda() {
    abrir();
    ASSERT_TRUE(pulsar(w<Boton>(QStringLiteral("menu_vault"))));
  }
  QTableWidget* tabla() { return w<QTableWidget>(QStringLiteral("tabla_historial")); }
  bool vacia_visible() { return w<QWidget>(QStringLiteral("estado_vacio"))->isVisible(); }
  QString cuenta() { return w<QLabel>(QStringLiteral("txt_archivos_protegidos"))->text(); }
  // Returns whether the click reached the button, not whether the wipe succeeded.
  bool vaciar() { return pulsar(w<QAbstractButton>(QStringLiteral("boton_vaciar_boveda"))); }

  // Three sends recorded before the dashboard opens, oldest first.
  void historial_previo() {
    // The rows are written oldest first, so the newest-first test sees the order reversed.
    VaultService vault;
    vault.registrar_envio("0a1b2c3d-0000-4000-8000-000000000001", "uno.txt", "2026-01-05 09:15");
    vault.registrar_envio("0a1b2c3d-0000-4000-8000-000000000002", "dos.pdf", "2026-02-10 18:40");
    vault.registrar_envio("0a1b2c3d-0000-4000-8000-000000000003", "tres con espacios.zip",
                          "2026-03-20 23:59");
  }
};

TEST_F(DashboardVaultTest, AnEmptyHistoryShowsTheEmptyState) {
  abrir_boveda();
  EXPECT_TRUE(vacia_visible());
  EXPECT_FALSE(tabla()->isVisible());
  EXPECT_EQ(tabla()->rowCount(), 0);
  EXPECT_EQ(cuenta(), QStringLiteral("0"));
}

TEST_F(DashboardVaultTest, TheTableListsTheHistoryNewestFirst) {
  historial_previo();
  abrir_boveda();
  EXPECT_FALSE(vacia_visible());
  ASSERT_TRUE(tabla()->isVisible());
  ASSERT_EQ(tabla()->rowCount(), 3);
  EXPECT_EQ(tabla()->horizontalHeaderItem(0)->text(),
            QStringLiteral("NOMBRE DEL ARCHIVO ORIGINAL"));
  EXPECT_EQ(tabla()->horizontalHeaderItem(1)->text(), QStringLiteral("ID PÚBLICO (NUBE)"));
  EXPECT_EQ(tabla()->horizontalHeaderItem(2)->text(), QStringLiteral("FECHA DE ENVÍO"));
  const QStringList nombres = {"tres con espacios.zip", "dos.pdf", "uno.txt"};
  const QStringList fechas = {"2026-03-20 23:59", "2026-02-10 18:40", "2026-01-05 09:15"};
  for (int fila = 0; fila < 3; ++fila) {
    SCOPED_TRACE(fila);
    EXPECT_EQ(tabla()->item(fila, 0)->text(), nombres[fila]);
    // All three IDs share their first 15 characters, so every row shows the same shortened text;
    // the full ID is kept under Qt::UserRole.
    EXPECT_EQ(tabla()->item(fila, 1)->text(), QStringLiteral("0a1b2c3d-0000-4..."));
    EXPECT_EQ(tabla()->item(fila, 2)->text(), fechas[fila]);
  }
  EXPECT_EQ(tabla()->item(0, 1)->data(Qt::UserRole).toString(),
            QStringLiteral("0a1b2c3d-0000-4000-8000-000000000003"));
  EXPECT_EQ(cuenta(), QStringLiteral("3"));
}

TEST_F(DashboardVaultTest, ARowGivesItsWholeIdBackOnHoverAndOnADoubleClick) {
  historial_previo();
  abrir_boveda();
  const QString id = QStringLiteral("0a1b2c3d-0000-4000-8000-000000000002");
  for (int columna = 0; columna < 3; ++columna) {
    EXPECT_TRUE(tabla()->item(1, columna)->toolTip().contains(id)) << columna;
  }
  QGuiApplication::clipboard()->clear();
  // Waits until the clipboard reads empty, so a value left by an earlier test cannot pass the
  // check.
  ASSERT_TRUE(esperar([] { return QGuiApplication::clipboard()->text().isEmpty(); }, 3000));
  // Row 1's date cell is used, so the copy is shown to work from a column other than the ID
  // column.
  const QRect celda = tabla()->visualItemRect(tabla()->item(1, 2));
  ASSERT_FALSE(celda.isEmpty());
  // A double click as the system delivers it: press and release, then the double click.
  QTest::mouseClick(tabla()->viewport(), Qt::LeftButton, {}, celda.center());
  QTest::mouseDClick(tabla()->viewport(), Qt::LeftButton, {}, celda.center());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), id);
  EXPECT_EQ(texto_barra(*ventana), QStringLiteral("ID copiado al portapapeles"));
  EXPECT_EQ(ventana->barra()->fondo(), views::dashboard::ACCENT);
}

TEST_F(DashboardVaultTest, WipingShowsTheRedBarTheEmptyStateAndZero) {
  historial_previo();
  abrir_boveda();
  ASSERT_TRUE(vaciar());
  EXPECT_EQ(texto_barra(*ventana), QStringLiteral("Historial local destruido. Rastro eliminado."));
  EXPECT_EQ(ventana->barra()->fondo(), mat::RED);
  EXPECT_TRUE(vacia_visible());
  EXPECT_FALSE(tabla()->isVisible());
  EXPECT_EQ(tabla()->rowCount(), 0);
  EXPECT_EQ(cuenta(), QStringLiteral("0"));
  // A new VaultService reading the store finds nothing, so the wipe reached the database and not
  // only the table.
  EXPECT_TRUE(VaultService().obtener_historial().empty());
}

TEST_F(DashboardVaultTest, AWipeThatFailsSaysSoAndKeepsTheRows) {
  historial_previo();
  abrir_boveda();
  {
    sqlite3* raw = nullptr;
    // The trigger aborts every DELETE on historial_envios, which makes the wipe fail while the
    // rows stay.
    ASSERT_EQ(sqlite3_open("boveda_local.db", &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> con(raw, &sqlite3_close);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TRIGGER sin_borrado BEFORE DELETE ON historial_envios "
                           "BEGIN SELECT RAISE(ABORT, 'borrado bloqueado'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  CaptureStdout salida;
  ASSERT_TRUE(vaciar());
  // The detail goes to standard output; the bar gives the user a plain sentence.
  EXPECT_NE(salida.stop().find("Error al limpiar la bóveda local"), std::string::npos);
  EXPECT_EQ(texto_barra(*ventana),
            QStringLiteral("No se ha podido vaciar el historial local. Vuelve a intentarlo."));
  EXPECT_EQ(ventana->barra()->fondo(), mat::RED);
  EXPECT_EQ(tabla()->rowCount(), 3);
  EXPECT_FALSE(vacia_visible());
  EXPECT_EQ(cuenta(), QStringLiteral("3"));
}

TEST_F(DashboardVaultTest, OnlyTheTableCardScrolls) {
  VaultService vault;
  // Forty rows with minutes 10 to 49 are enough to overflow the table's area.
  for (int i = 0; i < 40; ++i) {
    vault.registrar_envio("id-" + std::to_string(100 + i), "archivo" + std::to_string(i) + ".txt",
                          "2026-04-01 10:" + std::to_string(10 + i));
  }
  abrir_boveda();
  ASSERT_EQ(tabla()->rowCount(), 40);
  auto* scroll = w<QAbstractScrollArea>(QStringLiteral("tabla_scroll"));
  // A positive maximum means the table's own scroll area takes the overflow.
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  // The tab's own column keeps to the window: its bottom is inside the view.
  auto* vista = w<QWidget>(QStringLiteral("view_vault"));
  auto* caja = w<QWidget>(QStringLiteral("view_vault_caja"));
  // The bottom edge of the tab's column, mapped into the view's coordinates, must not lie below
  // the view, so the column does not grow past the window.
  EXPECT_LE(caja->mapTo(vista, QPoint(0, caja->height())).y(), vista->height());
}

}  // namespace
}  // namespace velquin::test
