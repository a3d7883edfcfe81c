#pragma once

// Moving the keyboard focus into a part of the screen that has just been shown, and bringing
// such a part into view.

#include <Qt>

class QWidget;

namespace velquin::views {

// Gives the focus to the first control inside `contenedor` that Tab would reach (visible,
// enabled, taking focus by Tab), in the window's tab order. Returns false when there is none.
bool enfocar_primero(QWidget* contenedor, Qt::FocusReason razon = Qt::OtherFocusReason);

// Once the layouts have settled, scrolls the nearest scroll area holding `que` until `que` is
// in view with `margen` pixels below it (in a short window it may lie below the fold).
void llevar_a_la_vista(QWidget* que, int margen = 0);

}  // namespace velquin::views
