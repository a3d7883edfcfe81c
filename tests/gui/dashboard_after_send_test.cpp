// After a send: the download limit the sender chooses, revoking from the results panel and the
// vault, the vault's detail strip with what became of each package, and closing the window
// while a send ends.

#include "controllers/app_controller.h"
#include "dashboard_test_fixture.h"
#include "kit/boton.h"
#include "kit/dialogo_confirmacion.h"
#include "kit/texto.h"
#include "random_bytes.h"
#include "service_names.h"
#include "services/vault_service.h"
#include "views/dashboard_consultas.h"
#include "views/dashboard_palette.h"
#include "views/dashboard_vault_detalle.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QFutureWatcher>
#include <QLabel>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTime>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace velquin::test {
namespace {

using json = nlohmann::json;
using views::Boton;
namespace fs = std::filesystem;
namespace mat = views::material;

// Formats the current time plus `segundos` as an ISO-8601 UTC timestamp with a literal +00:00
// offset. gmtime_r keeps the result in UTC whatever TZ is set to. A negative value gives a moment
// already past, which is how paquete makes an expired package.
std::string iso_en(std::int64_t segundos) {
  const std::time_t t = std::time(nullptr) + segundos;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

// The fixture's helpers open a tab, answer question boxes, send a file with a chosen limit, seed
// packages over HTTP and read the single server row.
class DashboardAfterSendTest : public DashboardTest {
 protected:
  // Waits up to 30 s for any send to end before the base teardown runs, so the backend and files
  // are not dismantled under a running send.
  void TearDown() override {
    // An empty callable clears the close hook that a test may have installed. A hook left in place
    // would keep references captured by reference from a test that has already finished.
    views::VentanaPrincipal::responder_cierre_en_pruebas({});
    if (ventana) (void)esperar([this] { return !ventana->envio_en_curso(); }, 30000);
    DashboardTest::TearDown();
  }

  // Opens the dashboard at the given size and presses the sidebar entry named `menu`. The ASSERT
  // returns only from this helper, so a caller goes on even after a failed press.
  void abrir_en(const char* menu, QSize tamano = {1100, 700}) {
    abrir(tamano);
    ASSERT_TRUE(pulsar(w<Boton>(QString::fromLatin1(menu))));
  }

  // Gives an empty string when no bar exists, so a comparison with an expected text fails instead
  // of dereferencing null.
  QString barra() { return ventana->barra() ? ventana->barra()->texto() : QString(); }
  QString etiqueta(const char* nombre) { return w<QLabel>(QString::fromLatin1(nombre))->text(); }

  // The question box with this name once it is on the screen, else nullptr.
  views::DialogoConfirmacion* pregunta(const char* nombre) {
    // A box counts only while it is visible. Once an answer hides it, this returns nullptr, which
    // the waits use to tell that it has closed.
    auto* caja =
        buscar<views::DialogoConfirmacion>(ventana.get(), QString::fromLatin1(nombre), false);
    return caja && caja->isVisible() ? caja : nullptr;
  }
  // Waits up to 5 s for the box, then clicks its child button named `boton`. It returns false on a
  // timeout or a failed click.
  [[nodiscard]] bool responder(const char* caja, const char* boton) {
    if (!esperar([&] { return pregunta(caja) != nullptr; }, 5000)) return false;
    return clic(buscar<QAbstractButton>(pregunta(caja), QString::fromLatin1(boton)));
  }

  // Sends a small file with the given download limit chosen in the list.
  bool enviar_con_limite(const QString& limite) {
    // Each call rewrites the same 2048-byte file, so every send in one test carries the name
    // informe.pdf.
    const std::string ruta = dir_.file("informe.pdf");
    write_file(ruta, std::string(2048, 'i'));
    if (!elegir(ruta)) return false;
    auto* lista = w<QComboBox>(QStringLiteral("opciones_descargas"));
    // findText gives -1 for a text that is not offered, and index -1 leaves the combo box with no
    // current item.
    lista->setCurrentIndex(lista->findText(limite));
    return enviar();
  }

  // A package of this user's on the server and in the history, made over HTTP with the user's
  // token, so that the vault has each state to show.
  std::string paquete(const std::string& nombre, std::int64_t expira_en, int limite = 1) {
    // ++siguiente_ yields 1, 2, 3… within one test. %012d pads it into the id's last group, so the
    // first id ends in 000000000001 and no two ids repeat.
    char id[40];
    std::snprintf(id, sizeof id, "cccccccc-0000-4000-8000-%012d", ++siguiente_);
    auto c = backend_.client();
    const httplib::Headers cab{{"apikey", backend_.key()},
                               {"Authorization", "Bearer " + sesion_.access_token}};
    // Stores 64 bytes under the id with the user's bearer token, matching the tamano_bytes of 64
    // in the row below.
    auto subida = c->Post(std::string("/storage/v1/object/archivos-cifrados/") + id, cab,
                          std::string(64, 'x'), "application/octet-stream");
    EXPECT_TRUE(subida && subida->status == 200);
    // creado_en is one hour before expiry. For expira_en 3600 that is now; for -60 it is 61
    // minutes ago.
    const json fila{{"id", id},
                    {"tamano_bytes", 64},
                    {"creado_en", iso_en(expira_en - 3600)},
                    {"expira_en", iso_en(expira_en)},
                    {"descargas_actuales", 0},
                    {"limite_descargas", limite},
                    {"estado", "activo"}};
    // The row insert must answer 201 for the package to exist on the server.
    auto alta = c->Post("/rest/v1/archivos_seguros", cab, fila.dump(), "application/json");
    EXPECT_TRUE(alta && alta->status == 201);
    // Puts the package in the local history under the name the vault table shows. The date text
    // changes with the counter.
    VaultService().registrar_envio(id, nombre, "2026-03-0" + std::to_string(siguiente_) + " 10:00");
    return id;
  }
  // The callers pass the anon key to act as the recipient, or the user's access token to act as
  // the owner. It returns null json when there is no reply and a discarded value when the body is
  // not JSON, so comparisons on either fail.
  json rpc(const std::string& fn, const json& args, const std::string& token) {
    auto r = backend_.client()->Post(
        "/rest/v1/rpc/" + fn, {{"apikey", backend_.key()}, {"Authorization", "Bearer " + token}},
        args.dump(), "application/json");
    return r ? json::parse(r->body, nullptr, false) : json();
  }

  // Selects the history row of `nombre` as a user would, and waits for the strip's state.
  bool seleccionar(const QString& nombre) {
    // Selects every row whose first cell matches, so with duplicate names the last match stays
    // selected.
    auto* tabla = w<QTableWidget>(QStringLiteral("tabla_historial"));
    for (int i = 0; i < tabla->rowCount(); ++i) {
      if (tabla->item(i, 0)->text() == nombre) tabla->selectRow(i);
    }
    // Returns true once the state label shows anything but "Consultando…", within 10 s.
    return esperar([this] { return etiqueta("estado_paquete") != QStringLiteral("Consultando…"); },
                   10000);
  }

  // Returns null json unless the table holds exactly one row, so a test indexing it fails rather
  // than reading the wrong package.
  json fila_servidor() {
    const auto filas = backend_->rows(kTable);
    return filas.size() == 1 ? json(filas.front()) : json();
  }

  // Counter behind paquete's ids and history entries; it starts from zero in each test.
  int siguiente_ = 0;
};

TEST_F(DashboardAfterSendTest, TheChosenDownloadLimitReachesTheRowAndTheResults) {
  abrir_en("menu_transfer");
  auto* lista = w<QComboBox>(QStringLiteral("opciones_descargas"));
  // The list offers four limits, and "1" is preselected.
  ASSERT_EQ(lista->count(), 4);
  EXPECT_EQ(lista->currentText(), QStringLiteral("1"));
  // Each case pairs the text picked in the list, the integer expected in the server row and the
  // phrase expected in the summary.
  const struct {
    const char* elegido;
    int fila;
    const char* resumen;
  } casos[] = {{"3", 3, "3 descargas permitidas"}, {"10", 10, "10 descargas permitidas"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.elegido);
    ASSERT_TRUE(enviar_con_limite(QString::fromLatin1(c.elegido)));
    const auto filas = backend_->rows(kTable);
    ASSERT_FALSE(filas.empty());
    // Each iteration adds one row, so back() is the send just made.
    EXPECT_EQ(filas.back()["limite_descargas"], c.fila);
    const QString resumen = etiqueta("texto_resumen_envio");
    EXPECT_TRUE(resumen.contains(QString::fromLatin1(c.resumen))) << resumen.toStdString();
    // The summary must begin with the expiry as day/month/year and 24-hour time.
    EXPECT_TRUE(resumen.contains(
        QRegularExpression(QStringLiteral(R"(^Caduca el \d\d/\d\d/\d{4} a las \d\d:\d\d)"))))
        << resumen.toStdString();
  }
}

TEST_F(DashboardAfterSendTest, EverySendRaisesAGreenBarWithItsTime) {
  abrir_en("menu_transfer");
  for (int envio = 1; envio <= 2; ++envio) {
    SCOPED_TRACE(envio);
    // Hides the bar left by the previous send before the next one starts.
    if (ventana->barra()) ventana->barra()->hide();
    // The minute can roll over during the send, so both bounds are accepted. A send from 10:59:58
    // to 11:00:01 may show "10:59" or "11:00".
    const QTime antes = QTime::currentTime();
    ASSERT_TRUE(enviar_con_limite(QStringLiteral("1")));
    const QTime despues = QTime::currentTime();
    // The minute shown is the one in which the send ended.
    const QStringList posibles{
        QStringLiteral("Paquete enviado a las ") + antes.toString(QStringLiteral("HH:mm")),
        QStringLiteral("Paquete enviado a las ") + despues.toString(QStringLiteral("HH:mm"))};
    ASSERT_NE(ventana->barra(), nullptr);
    EXPECT_TRUE(posibles.contains(barra())) << barra().toStdString();
    // Success is signalled by the green background.
    EXPECT_EQ(ventana->barra()->fondo(), mat::GREEN);
  }
}

TEST_F(DashboardAfterSendTest, RevokingFromTheResultsAsksFirstThenWithdrawsThePackage) {
  abrir_en("menu_transfer");
  ASSERT_TRUE(enviar_con_limite(QStringLiteral("1")));
  auto* revocar = w<Boton>(QStringLiteral("boton_revocar_resultado"));

  // "No revocar" changes nothing.
  ASSERT_TRUE(pulsar(revocar));
  // The question box takes up to 5 s to appear after the press.
  ASSERT_TRUE(esperar([this] { return pregunta("pregunta_revocar") != nullptr; }, 5000));
  EXPECT_EQ(pregunta("pregunta_revocar")->mensaje(),
            QStringLiteral("¿Revocar el paquete? Tu contacto ya no podrá descargarlo."));
  // Answering no leaves the row active and the bucket's one object in place.
  ASSERT_TRUE(responder("pregunta_revocar", "no_revocar"));
  EXPECT_EQ(fila_servidor()["estado"], "activo");
  EXPECT_EQ(backend_->objects(kBucket).size(), 1u);

  ASSERT_TRUE(pulsar(revocar));
  ASSERT_TRUE(responder("pregunta_revocar", "confirmar_revocar"));
  ASSERT_TRUE(esperar(
      [this] {
        return barra() == QStringLiteral("Paquete revocado. Tu contacto ya no podrá descargarlo.");
      },
      10000));
  EXPECT_EQ(fila_servidor()["estado"], "revocado");
  // The owner's revoke deletes the stored object at once, not later.
  EXPECT_TRUE(backend_->objects(kBucket).empty()) << "the owner removes it at once";
  EXPECT_FALSE(revocar->isEnabled());
  // Claiming with the anon key, as a recipient would, is refused with reason "revocado".
  EXPECT_EQ(rpc("reclamar_paquete", {{"p_id", fila_servidor()["id"]}}, backend_.key())["motivo"],
            "revocado");
}

TEST_F(DashboardAfterSendTest, TheVaultStripSaysWhatBecameOfEachPackage) {
  // Only the active package gets a limit of 3; the others keep the default of 1.
  const std::string activo = paquete("activo.txt", 3600, 3);
  const std::string descargado = paquete("descargado.txt", 3600);
  // Expired a minute ago, and created 61 minutes ago.
  const std::string caducado = paquete("caducado.txt", -60);
  const std::string revocado = paquete("revocado.txt", 3600);
  // The recipient's claim uses up this package's single download.
  ASSERT_EQ(rpc("reclamar_paquete", {{"p_id", descargado}}, backend_.key())["permitido"], true);
  // Only the owner's token can revoke, so the user's access token is passed.
  ASSERT_EQ(rpc("revocar_paquete", {{"p_id", revocado}}, sesion_.access_token)["revocado"], true);
  abrir_en("menu_vault");
  ASSERT_EQ(w<QTableWidget>(QStringLiteral("tabla_historial"))->columnCount(), 3);
  EXPECT_EQ(etiqueta("estado_paquete"), QStringLiteral("Selecciona un envío para ver su estado."));

  // Future expiries read "caduca" and past ones "caducó"; both are matched whole.
  const QRegularExpression futuro(QStringLiteral(R"(^caduca el \d\d/\d\d/\d{4} a las \d\d:\d\d$)"));
  const QRegularExpression pasado(QStringLiteral(R"(^caducó el \d\d/\d\d/\d{4} a las \d\d:\d\d$)"));
  const struct {
    const char* nombre;
    const char* estado;
    const char* descargas;
    // A reference to one of the two regex locals above, which outlive the array.
    const QRegularExpression& caducidad;
    bool revocable;
  } casos[] = {
      {"activo.txt", "Activo", "Descargas: 0 de 3", futuro, true},
      {"descargado.txt", "Descargado 1 de 1", "Descargas: 1 de 1", futuro, false},
      {"caducado.txt", "Caducado", "Descargas: 0 de 1", pasado, false},
      {"revocado.txt", "Revocado", "Descargas: 0 de 1", futuro, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ASSERT_TRUE(seleccionar(QString::fromLatin1(c.nombre)));
    EXPECT_EQ(etiqueta("estado_paquete"), QString::fromUtf8(c.estado));
    EXPECT_EQ(etiqueta("descargas_paquete"), QString::fromLatin1(c.descargas));
    EXPECT_TRUE(etiqueta("caducidad_paquete").contains(c.caducidad))
        << etiqueta("caducidad_paquete").toStdString();
    // Of the four, only the active package can still be revoked.
    EXPECT_EQ(w<Boton>(QStringLiteral("boton_revocar_boveda"))->isEnabled(), c.revocable);
  }

  // Revoking the active one from the strip, with the keyboard.
  ASSERT_TRUE(seleccionar(QStringLiteral("activo.txt")));
  auto* revocar = w<Boton>(QStringLiteral("boton_revocar_boveda"));
  revocar->setFocus(Qt::TabFocusReason);
  // Space on the focused button opens the question, as a click would.
  QTest::keyClick(revocar, Qt::Key_Space);
  ASSERT_TRUE(esperar([this] { return pregunta("pregunta_revocar") != nullptr; }, 5000));
  // Escape counts as "no", and the package stays active.
  QTest::keyClick(pregunta("pregunta_revocar"), Qt::Key_Escape);  // the default is not to
  ASSERT_TRUE(esperar([this] { return pregunta("pregunta_revocar") == nullptr; }, 5000));
  EXPECT_EQ(etiqueta("estado_paquete"), QStringLiteral("Activo"));
  ASSERT_TRUE(pulsar(revocar));
  ASSERT_TRUE(responder("pregunta_revocar", "confirmar_revocar"));
  ASSERT_TRUE(
      esperar([this] { return etiqueta("estado_paquete") == QStringLiteral("Revocado"); }, 10000));

  // Without the server the strip says so.
  backend_->stop();
  abrir_en("menu_vault");
  ASSERT_TRUE(seleccionar(QStringLiteral("activo.txt")));
  EXPECT_EQ(etiqueta("estado_paquete"), QStringLiteral("Sin conexión"));
  EXPECT_FALSE(w<Boton>(QStringLiteral("boton_revocar_boveda"))->isEnabled());
}

TEST_F(DashboardAfterSendTest, TheStripIsReachedByKeyboardAndReadByAScreenReader) {
  paquete("activo.txt", 3600);
  abrir_en("menu_vault");
  // Accessible interfaces are queried only while accessibility is active; it is turned off again
  // at the end.
  QAccessible::setActive(true);
  auto* tabla = w<QTableWidget>(QStringLiteral("tabla_historial"));
  tabla->setFocus(Qt::TabFocusReason);
  // Down on the focused table selects the first row, which starts the state query.
  QTest::keyClick(tabla, Qt::Key_Down);
  ASSERT_TRUE(
      esperar([this] { return etiqueta("estado_paquete") == QStringLiteral("Activo"); }, 10000));
  // Tab goes on from the table to the strip's button.
  bool alcanzado = false;
  // At most ten Tabs are allowed to reach the strip's button.
  for (int i = 0; i < 10 && !alcanzado; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    alcanzado = QApplication::focusWidget() == w<QWidget>(QStringLiteral("boton_revocar_boveda"));
  }
  EXPECT_TRUE(alcanzado);
  for (const char* nombre : {"estado_paquete", "descargas_paquete", "caducidad_paquete"}) {
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w<QWidget>(nombre));
    ASSERT_NE(i, nullptr);
    // A reader must hear the same words the label shows.
    EXPECT_EQ(i->text(QAccessible::Name), etiqueta(nombre)) << nombre;
  }
  QAccessibleInterface* boton =
      QAccessible::queryAccessibleInterface(w<QWidget>(QStringLiteral("boton_revocar_boveda")));
  EXPECT_EQ(boton->text(QAccessible::Name), QStringLiteral("Revocar"));
  EXPECT_EQ(boton->role(), QAccessible::Button);
  QAccessible::setActive(false);
}

// What the recipient does after the send reaches the strip without a revoke: when the tab comes
// into view, when the window is activated again, and when a row is selected whose state is
// old. The user's place in the list stays where it was.
TEST_F(DashboardAfterSendTest, TheStripFollowsTheDownloadsOfTheRecipient) {
  abrir_en("menu_transfer");
  ASSERT_TRUE(enviar_con_limite(QStringLiteral("3")));
  // The id of the package just sent, which the recipient claims below.
  const std::string id = fila_servidor()["id"];
  // Counts only state requests that were answered with 200.
  auto estados_pedidos = [this] {
    int n = 0;
    for (const auto& r : backend_->requests()) {
      if (r.path == "/rest/v1/rpc/estado_mis_paquetes" && r.status == 200) ++n;
    }
    return n;
  };
  // The states the send's refresh asked for have come (0 of 3) before the recipient acts.
  ASSERT_TRUE(esperar([&] { return estados_pedidos() >= 1; }, 10000));
  auto* detalle = w<QWidget>(QStringLiteral("detalle_paquete"));
  // While a state call runs the strip holds a future watcher, so no watchers means no call is
  // running.
  auto quieto = [detalle] { return detalle->findChildren<QFutureWatcherBase*>().isEmpty(); };
  ASSERT_TRUE(esperar(quieto, 10000));

  auto* tabla = w<QTableWidget>(QStringLiteral("tabla_historial"));
  // Owned by the unique_ptr on the next line and deleted when the test ends.
  auto* otra_ventana = new QWidget;  // where the user goes meanwhile (the recipient's page)
  otra_ventana->setObjectName(QStringLiteral("otra_ventana"));
  const std::unique_ptr<QWidget> borrar_otra(otra_ventana);
  // Each case first claims one download, then returns in its own way. The counts rise to 1, 2 and
  // 3 of 3, and the third turns the state into "Descargado".
  const struct {
    const char* como;
    std::function<void()> volver;
    const char* estado;
    const char* descargas;
  } casos[] = {
      {"the tab comes into view",
       [&] {
         ASSERT_TRUE(pulsar(w<Boton>(QStringLiteral("menu_vault"))));
         tabla->setFocus(Qt::TabFocusReason);
         QTest::keyClick(tabla, Qt::Key_Down);
       },
       "Activo", "Descargas: 1 de 3"},
      {"the window is activated again",
       [&] {
         otra_ventana->show();
         otra_ventana->activateWindow();
         ASSERT_TRUE(QTest::qWaitForWindowActive(otra_ventana));
         ventana->activateWindow();
         ASSERT_TRUE(QTest::qWaitForWindowActive(ventana.get()));
       },
       "Activo", "Descargas: 2 de 3"},
      {"a row is selected whose state is old",
       [&] {
         // A validity of zero makes the cached state count as old on reselection. It is restored
         // right after so the later steps use the normal period.
         views::dashboard::DetalleBoveda::vigencia_en_pruebas(std::chrono::milliseconds(0));
         tabla->clearSelection();
         tabla->selectRow(0);
         views::dashboard::DetalleBoveda::vigencia_en_pruebas(std::nullopt);
       },
       "Descargado 3 de 3", "Descargas: 3 de 3"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.como);
    ASSERT_EQ(rpc("reclamar_paquete", {{"p_id", id}}, backend_.key())["permitido"], true);
    c.volver();
    ASSERT_TRUE(esperar(
        [&] { return etiqueta("descargas_paquete") == QString::fromLatin1(c.descargas); }, 10000))
        << etiqueta("descargas_paquete").toStdString();
    EXPECT_EQ(etiqueta("estado_paquete"), QString::fromUtf8(c.estado));
    EXPECT_FALSE(w<QWidget>(QStringLiteral("estado_sin_actualizar"))->isVisible());
    // The refresh must not move the current row, the selection or the focus.
    EXPECT_EQ(tabla->currentRow(), 0);
    EXPECT_TRUE(tabla->selectionModel()->isRowSelected(0, {}));
    EXPECT_EQ(QApplication::focusWidget(), tabla);
  }

  // A refresh that fails keeps what was known, with a quiet word that it may be out of date.
  ASSERT_TRUE(esperar(quieto, 10000));
  // Kept to check that the failed refresh raises no bar of its own.
  const QString barra_antes = barra();
  backend_->stop();
  // Leaving the vault and coming back starts a refresh, which now fails.
  ASSERT_TRUE(pulsar(w<Boton>(QStringLiteral("menu_home"))));
  ASSERT_TRUE(pulsar(w<Boton>(QStringLiteral("menu_vault"))));
  ASSERT_TRUE(esperar(
      [this] { return w<QWidget>(QStringLiteral("estado_sin_actualizar"))->isVisible(); }, 10000));
  // The last known values remain after the failure.
  EXPECT_EQ(etiqueta("estado_paquete"), QStringLiteral("Descargado 3 de 3"));
  EXPECT_EQ(etiqueta("descargas_paquete"), QStringLiteral("Descargas: 3 de 3"));
  EXPECT_TRUE(tabla->selectionModel()->isRowSelected(0, {}));
  EXPECT_EQ(barra(), barra_antes) << "no bar of its own";
  // The mark is an icon: its words reach a screen reader.
  QAccessible::setActive(true);
  QAccessibleInterface* marca =
      QAccessible::queryAccessibleInterface(w<QWidget>(QStringLiteral("estado_sin_actualizar")));
  ASSERT_NE(marca, nullptr);
  EXPECT_EQ(marca->text(QAccessible::Name), QStringLiteral("Estado sin actualizar"));
  QAccessible::setActive(false);
}

// The table is rebuilt after a send: the entry the user had selected stays selected.
TEST_F(DashboardAfterSendTest, TheSelectedEntryStaysSelectedWhenTheTableIsRebuilt) {
  paquete("anterior.txt", 3600);
  abrir_en("menu_vault");
  ASSERT_TRUE(seleccionar(QStringLiteral("anterior.txt")));
  ASSERT_TRUE(pulsar(w<Boton>(QStringLiteral("menu_transfer"))));
  ASSERT_TRUE(enviar_con_limite(QStringLiteral("1")));
  ASSERT_TRUE(pulsar(w<Boton>(QStringLiteral("menu_vault"))));
  auto* tabla = w<QTableWidget>(QStringLiteral("tabla_historial"));
  // The new send adds a row to the one seeded above.
  ASSERT_EQ(tabla->rowCount(), 2);
  // The newest send comes first, pushing the earlier entry down to row 1.
  EXPECT_EQ(tabla->item(0, 0)->text(), QStringLiteral("informe.pdf"));
  // The selection follows the entry to its new row instead of staying on row 0.
  EXPECT_TRUE(tabla->selectionModel()->isRowSelected(1, {}));
  EXPECT_EQ(tabla->currentRow(), 1);
  EXPECT_TRUE(
      esperar([this] { return etiqueta("estado_paquete") == QStringLiteral("Activo"); }, 10000));
}

// Requests made while a call runs wait for it and are made once, together.
TEST_F(DashboardAfterSendTest, StateRequestsMadeWhileOneRunsAreMadeOnceAfterIt) {
  paquete("activo.txt", 3600);
  abrir_en("menu_vault");
  auto* detalle = w<QWidget>(QStringLiteral("detalle_paquete"));
  auto quieto = [detalle] { return detalle->findChildren<QFutureWatcherBase*>().isEmpty(); };
  ASSERT_TRUE(esperar(quieto, 10000));
  backend_->clear_requests();
  // A 500 ms delay on every reply makes the tab switches below overlap a running call.
  backend_->set_reply_delay_ms(500);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pulsar(w<Boton>(QStringLiteral("menu_home"))));
    ASSERT_TRUE(pulsar(w<Boton>(QStringLiteral("menu_vault"))));
    // A new call never starts while one still runs.
    EXPECT_LE(detalle->findChildren<QFutureWatcherBase*>().size(), 1) << "one call at a time";
  }
  ASSERT_TRUE(esperar(quieto, 20000));
  int pedidos = 0;
  for (const auto& r : backend_->requests()) {
    if (r.path == "/rest/v1/rpc/estado_mis_paquetes") ++pedidos;
  }
  EXPECT_GE(pedidos, 1);
  // At most the call that was running plus one that gathers every request made meanwhile.
  EXPECT_LE(pedidos, 2) << "the one that ran and one for all the others";
}

TEST(ExpiryText, SaysTheLocalDayAndTimeAndWhetherItHasPassed) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const QDateTime ahora =
      QDateTime::fromString(QStringLiteral("2026-12-17T12:00:00Z"), Qt::ISODate);
  // Fractional seconds are accepted and dropped from the text.
  EXPECT_EQ(views::dashboard::texto_caducidad("2026-12-18T15:25:00.123456+00:00", ahora),
            QStringLiteral("caduca el 18/12/2026 a las 15:25"));
  EXPECT_EQ(views::dashboard::texto_caducidad("2026-12-17T11:59:00+00:00", ahora),
            QStringLiteral("caducó el 17/12/2026 a las 11:59"));
  // 14:25 at +01:00 is 13:25 UTC, which is the local time shown.
  EXPECT_EQ(views::dashboard::texto_caducidad("2026-12-18T14:25:00+01:00", ahora),
            QStringLiteral("caduca el 18/12/2026 a las 13:25"));
  // Text that cannot be parsed gives an empty string.
  EXPECT_EQ(views::dashboard::texto_caducidad("mañana", ahora), QString());
}

// ------------------------------------------------------------------- closing during a send

class CloseDuringSendTest : public DashboardAfterSendTest {
 protected:
  // A 40 MiB send with every reply slowed down, surely running when the test acts.
  void empezar_envio_lento() {
    const std::string ruta = dir_.file("grabacion.wav");
    // 40u << 20 is 41,943,040 bytes of random data.
    write_file(ruta, random_bytes(40u << 20, 7));
    ASSERT_TRUE(elegir(ruta));
    // A 300 ms delay on each reply keeps the send running long enough for the test to act during
    // it.
    backend_->set_reply_delay_ms(300);
    ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("boton_enviar"))));
    // The send counts as started once its progress bar shows.
    ASSERT_TRUE(esperar(
        [this] { return w<QWidget>(QStringLiteral("progreso_subida"))->isVisible(); }, 60000));
  }
};

TEST_F(CloseDuringSendTest, ASendThatEndsWhileTheQuestionIsOpenTakesItsPlace) {
  abrir_en("menu_transfer");
  empezar_envio_lento();
  // Closing with a send running asks first instead of closing.
  ventana->close();
  ASSERT_TRUE(esperar([this] { return pregunta("pregunta_cierre") != nullptr; }, 5000));
  EXPECT_EQ(pregunta("pregunta_cierre")->mensaje(),
            QStringLiteral("Hay un envío en curso. ¿Cancelarlo y salir?"));

  // Removing the delay lets the send finish while the question is still open.
  backend_->set_reply_delay_ms(0);  // the send ends while the question is open
  ASSERT_TRUE(esperar([this] { return !ventana->envio_en_curso(); }, 60000));
  // The question is withdrawn once the send it was about has ended.
  EXPECT_TRUE(esperar([this] { return pregunta("pregunta_cierre") == nullptr; }, 5000));
  EXPECT_TRUE(ventana->isVisible()) << "nothing was agreed about a send that had ended";
  EXPECT_TRUE(w<QWidget>(QStringLiteral("panel_resultados"))->isVisible());
  // The ended send's results and its bar take the question's place.
  EXPECT_EQ(barra(), QStringLiteral("El envío ha terminado: guarda el ID y la Llave."));
  EXPECT_EQ(fila_servidor()["estado"], "activo");
  // One history entry, for the send that completed.
  EXPECT_EQ(VaultService().obtener_historial().size(), 1u);
}

TEST_F(CloseDuringSendTest, CancellingASendThatHasJustEndedWithdrawsItBeforeClosing) {
  abrir_en("menu_transfer");
  empezar_envio_lento();
  // The watcher named "envio" is cast to its result type to reach future().
  auto* envio =
      static_cast<QFutureWatcher<ResultadoEnvio>*>(w<QFutureWatcherBase>(QStringLiteral("envio")));
  // The user agrees as the send ends: the worker is done, its result not yet applied.
  views::VentanaPrincipal::responder_cierre_en_pruebas([&] {
    backend_->set_reply_delay_ms(0);
    const auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!envio->future().isFinished() && std::chrono::steady_clock::now() < hasta) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  });
  ventana->close();
  // Up to 60 s is allowed for the withdrawal and the close.
  ASSERT_TRUE(esperar([this] { return !ventana->isVisible(); }, 60000));

  // The finished send is still withdrawn: the row is revoked, the object is gone, no history entry
  // is left, and no .vqn file remains beside the source.
  EXPECT_EQ(fila_servidor()["estado"], "revocado");
  EXPECT_TRUE(backend_->objects(kBucket).empty());
  EXPECT_TRUE(VaultService().obtener_historial().empty()) << "no history row is left";
  EXPECT_FALSE(fs::exists(dir_.file("grabacion.wav.vqn")));
}

}  // namespace
}  // namespace velquin::test
