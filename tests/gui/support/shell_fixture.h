#pragma once

// Fixture of the window and welcome-screen tests: a fresh working directory (the history file
// goes there), the local backend on loopback with its settings exported, and the real window
// set up by views::main at its initial size.

#include "env_guard.h"
#include "gui_util.h"
#include "kit/anillo_progreso.h"
#include "kit/barra_notificacion.h"
#include "kit/boton.h"
#include "kit/caja.h"
#include "kit/campo_texto.h"
#include "kit/disposicion.h"
#include "kit/fuentes.h"
#include "kit/icono.h"
#include "kit/texto.h"
#include "local_backend_fixture.h"
#include "test_util.h"
#include "views/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace velquin::test {

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings go back to what they were when the test ends, whatever it changed.
    env_.set("SUPABASE_URL", backend_.url()).set("SUPABASE_KEY", backend_.key());
    env_.unset("VELQUIN_WEB_URL");
  }

  void TearDown() override {
    ventana.reset();
    QTest::qWait(0);
  }

  void abrir() {
    ventana = std::make_unique<views::VentanaPrincipal>();
    views::main(*ventana);
    ventana->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ventana.get()));
  }

  template <class T>
  T* w(const QString& nombre) {
    return buscar<T>(ventana.get(), nombre);
  }
  views::CampoTexto* campo(const char* nombre) {
    return w<views::CampoTexto>(QString::fromLatin1(nombre));
  }
  QString texto(const char* nombre) {
    auto* c = campo(nombre);
    return c ? c->text() : QStringLiteral("<missing>");
  }
  [[nodiscard]] bool pulsar(const char* nombre) {
    return clic(w<QAbstractButton>(QString::fromLatin1(nombre)));
  }
  [[nodiscard]] bool ocupado() {
    auto* anillo = w<views::AnilloProgreso>(QStringLiteral("cargando"));
    return anillo && anillo->isVisible();
  }
  // Presses the screen's button and waits until its call has come back.
  [[nodiscard]] bool pulsar_y_esperar(const char* boton) {
    if (!pulsar(boton)) return false;
    return esperar([this] { return !ocupado(); }, 30000);
  }

  TempDir dir_;
  ScopedChdir en_dir_{dir_.path()};
  LocalBackendFixture backend_;
  EnvGuard env_;
  std::unique_ptr<views::VentanaPrincipal> ventana;
};

}  // namespace velquin::test
