#pragma once

// What the kit's tests share: a shown window holding a widget, and its accessible interface
// with the accessibility layer active.

#include "kit/disposicion.h"

#include <QAccessible>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace velquin::views {

// A top-level window of `ancho` x `alto` holding `contenido` in a column, shown and laid out.
inline std::unique_ptr<QWidget> ventana_con(QWidget* contenido, int ancho, int alto) {
  auto w = std::make_unique<QWidget>();
  columna(w.get())->addWidget(contenido);
  w->resize(ancho, alto);
  w->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  return w;
}

inline QAccessibleInterface* interfaz(QObject* o) {
  QAccessible::setActive(true);
  return QAccessible::queryAccessibleInterface(o);
}

}  // namespace velquin::views
