#pragma once

// The one look of tooltips on every screen: a rounded card in the dark theme's colours, white
// Roboto text at 12 with room around it. EstiloBarras (the application's style on every
// screen) draws tooltips with these.

#include <QColor>
#include <QPalette>
#include <QRect>

class QPainter;
class QRegion;
class QWidget;

namespace velquin::views::ayudas {

inline const QColor FONDO{0x1a, 0x1f, 0x2e};
inline const QColor BORDE{255, 255, 255, 38};
inline const QColor TEXTO{255, 255, 255};
constexpr int RADIO = 8;
// Room between the card's edge and the text (the style's tooltip frame width).
constexpr int MARGEN = 6;

[[nodiscard]] QPalette paleta();
// A tooltip's window, as Qt makes it (the private QTipLabel).
[[nodiscard]] bool es_ayuda(const QWidget* w);
// Gives the tooltip window its palette and font.
void vestir(QWidget* ayuda);
void pintar(QPainter* p, const QRect& r);
[[nodiscard]] QRegion forma(const QRect& r);

}  // namespace velquin::views::ayudas
