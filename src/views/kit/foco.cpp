#include "kit/foco.h"

#include <QWidget>

namespace velquin::views {

bool enfocar_primero(QWidget* contenedor, Qt::FocusReason razon) {
  if (!contenedor) return false;
  for (QWidget* w = contenedor->nextInFocusChain(); w && w != contenedor;
       w = w->nextInFocusChain()) {
    if (!contenedor->isAncestorOf(w)) continue;
    if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
    // A widget that hands its focus to another (a field to its editor) counts as that one.
    QWidget* destino = w->focusProxy() ? w->focusProxy() : w;
    destino->setFocus(razon);
    return destino->hasFocus() || !contenedor->window()->isActiveWindow();
  }
  return false;
}

}  // namespace velquin::views
