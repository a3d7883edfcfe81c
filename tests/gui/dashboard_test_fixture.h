#pragma once

// A signed-in dashboard in a real window, on the offscreen platform, against the local backend
// started for each test, with the history file in a fresh working directory.

#include "env_guard.h"
#include "gui_util.h"
#include "kit/anillo_progreso.h"
#include "kit/barra_notificacion.h"
#include "kit/boton.h"
#include "kit/caja.h"
#include "kit/campo_texto.h"
#include "kit/icono.h"
#include "kit/selector_archivos.h"
#include "kit/texto.h"
#include "local_backend_fixture.h"
#include "test_util.h"
#include "views/main_window.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace velquin::test {

class DashboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings go back to what they were when the test ends, whatever it changed. The
    // receiving page is the local backend's own unless a test names another.
    env_.set("SUPABASE_URL", backend_.url()).set("SUPABASE_KEY", backend_.key());
    env_.unset("VELQUIN_WEB_URL");
    sesion_ = backend_.create_confirmed_user("ana@example.com", "secreto123");
  }

  void TearDown() override {
    views::SelectorArchivos::responder_en_pruebas({});
    ventana.reset();
    QTest::qWait(0);
  }

  // Opens the window straight on the dashboard of the signed-in user.
  void abrir(QSize tamano = {1100, 700}) {
    ventana = std::make_unique<views::VentanaPrincipal>();
    views::main(*ventana);
    ventana->set_sesion(sesion_);
    ventana->go(QStringLiteral("/dashboard"));
    ventana->resize(tamano);
    ventana->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ventana.get()));
    ASSERT_NE(ventana->pantalla(), nullptr) << ventana->fallo().toStdString();
  }

  // Where the local backend serves the receiving page.
  [[nodiscard]] QString pagina_local() const {
    return QString::fromStdString(backend_.url()) + QStringLiteral("/recibir/");
  }

  template <class T>
  T* w(const QString& nombre) {
    return buscar<T>(ventana.get(), nombre);
  }

  // Clicks like a user, who can only click what has been laid out: waits (briefly) for the
  // button to take room on the screen, then clicks it when it is visible and enabled.
  [[nodiscard]] bool pulsar(QAbstractButton* b) {
    if (!b) return false;
    (void)esperar([b] { return b->isVisible() && !b->rect().isEmpty(); }, 3000);
    return clic(b);
  }

  // Presses "Examinar mi Equipo" with the dialog answering `rutas` (none: cancelled).
  [[nodiscard]] bool elegir(const QStringList& rutas) {
    views::SelectorArchivos::responder_en_pruebas([rutas] { return rutas; });
    const bool ok = pulsar(w<QAbstractButton>(QStringLiteral("boton_seleccionar")));
    views::SelectorArchivos::responder_en_pruebas({});
    return ok;
  }
  [[nodiscard]] bool elegir(const std::string& ruta) {
    return elegir(QStringList{QString::fromStdString(ruta)});
  }

  [[nodiscard]] bool enviando() {
    auto* anillo = w<views::AnilloProgreso>(QStringLiteral("cargando"));
    return anillo && anillo->isVisible();
  }

  // Presses the send button and waits until the busy ring has gone.
  [[nodiscard]] bool enviar() {
    if (!pulsar(w<QAbstractButton>(QStringLiteral("boton_enviar")))) return false;
    return esperar([this] { return !enviando(); }, 60000);
  }

  TempDir dir_;
  ScopedChdir en_dir_{dir_.path()};
  LocalBackendFixture backend_;
  EnvGuard env_;
  Sesion sesion_;
  std::unique_ptr<views::VentanaPrincipal> ventana;
};

}  // namespace velquin::test
