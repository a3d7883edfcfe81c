#pragma once

// Moving the keyboard focus into a part of the screen that has just been shown.

#include <Qt>

class QWidget;

namespace velquin::views {

// Gives the focus to the first control inside `contenedor` that Tab would reach (visible,
// enabled, taking focus by Tab), in the window's tab order. Returns false when there is none.
bool enfocar_primero(QWidget* contenedor, Qt::FocusReason razon = Qt::OtherFocusReason);

}  // namespace velquin::views
