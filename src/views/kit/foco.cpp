/*
 * Focuses a container's first tab stop by walking the window's focus chain. Scrolling a widget
 * into view is deferred until the pending layouts have run.
 */
#include "kit/foco.h"

#include <QPointer>
#include <QScrollArea>
#include <QTimer>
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
    // In an inactive window, setFocus does not give hasFocus(), so the call is counted as done
    // there.
    return destino->hasFocus() || !contenedor->window()->isActiveWindow();
  }
  return false;
}

void llevar_a_la_vista(QWidget* que, int margen) {
  // With que as the timer's context, the call is dropped if que is destroyed before the event loop
  // runs it.
  QTimer::singleShot(0, que, [que, margen] {
    for (QWidget* w = que->parentWidget(); w; w = w->parentWidget()) {
      if (auto* area = qobject_cast<QScrollArea*>(w)) {
        area->ensureWidgetVisible(que, 0, margen);
        return;
      }
    }
  });
}

}  // namespace velquin::views
