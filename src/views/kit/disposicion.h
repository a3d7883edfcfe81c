#pragma once

// Layout helpers: a column or a row installed on a widget with spacing and inner padding, a
// fixed gap, a divider line and a scroll area for panes that must stay usable when small.

#include <QColor>
#include <QMargins>
#include <QScrollArea>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

namespace velquin::views {

// A column / row installed on `en` with spacing and inner padding; on a Caja without a
// padding given here, the box's own padding.
QVBoxLayout* columna(QWidget* en, int espaciado = 0, QMargins relleno = {});
QHBoxLayout* fila(QWidget* en, int espaciado = 0, QMargins relleno = {});

// A fixed empty space of `alto` pixels (a control, so a column's spacing applies around it).
[[nodiscard]] QWidget* hueco(int alto);

// A horizontal divider: a 1-pixel line in `color` across a box of height `alto`, on the pixel
// row `linea` (by default the middle one, alto / 2).
[[nodiscard]] QWidget* divisor(int alto, const QColor& color, int linea = -1);

// A scroll area without frame or background holding `contenido`; it scrolls vertically only
// when its content does not fit (used by panes that must stay usable at the minimum size). It
// asks for no width of its own (horizontal size policy Ignored). `tambien_a_lo_ancho`: it also
// scrolls horizontally when the content is wider than it.
[[nodiscard]] QScrollArea* desplazable(QWidget* contenido, bool tambien_a_lo_ancho = false);

}  // namespace velquin::views
