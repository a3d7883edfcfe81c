#pragma once

// Helpers for driving real widgets in GUI tests: find by objectName, click only what a user
// could click, type, and wait by polling with a deadline (never a fixed sleep).

#include <QAbstractButton>
#include <QImage>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace velquin::views {
class CampoTexto;
class VentanaPrincipal;
}  // namespace velquin::views

namespace velquin::test {

// The child of `raiz` called `nombre`, or nullptr (and a test failure when `requerido`).
template <class T>
T* buscar(const QObject* raiz, const QString& nombre, bool requerido = true) {
  T* w = raiz ? raiz->findChild<T*>(nombre) : nullptr;
  if (!w && requerido) ADD_FAILURE() << "no widget named " << nombre.toStdString();
  return w;
}

// Clicks `b` like a user: only when it is visible and enabled. Returns whether it clicked.
[[nodiscard]] bool clic(QAbstractButton* b);

// Focuses the field's editor and types `texto` into it key by key.
void escribir(views::CampoTexto* campo, const QString& texto);

// Polls `condicion` while events run, until it holds or `ms` pass.
[[nodiscard]] bool esperar(const std::function<bool()>& condicion, int ms = 15000);

// Lays out what is pending under `raiz` until a pass moves no widget, or `ms` pass; whether it
// settled.
[[nodiscard]] bool esperar_quieto(const QWidget& raiz, int ms = 3000);

// Waits for the window's current route to be `ruta` with a screen shown.
[[nodiscard]] bool esperar_ruta(const views::VentanaPrincipal& v, const QString& ruta,
                                int ms = 15000);

// The text of the window's notification bar, or empty when none is shown.
[[nodiscard]] QString texto_barra(const views::VentanaPrincipal& v);

// Whether the image has a pixel that is not fully transparent.
[[nodiscard]] bool tiene_tinta(const QImage& img);

}  // namespace velquin::test
