#include "kit/lista_desplegable.h"

#include "kit/icono.h"

#include <QPainter>

#include <utility>

namespace velquin::views {

namespace {
constexpr int kTamanoFlecha = 24;
}

ListaDesplegable::ListaDesplegable(QColor color_flecha, int ancho_flecha, QWidget* parent)
    : QComboBox(parent), color_flecha_(std::move(color_flecha)), ancho_flecha_(ancho_flecha) {}

void ListaDesplegable::paintEvent(QPaintEvent* e) {
  QComboBox::paintEvent(e);
  QPainter p(this);
  const QRect zona(width() - ancho_flecha_ - 6, 0, ancho_flecha_, height());
  const QRect r(zona.center().x() - kTamanoFlecha / 2, zona.center().y() - kTamanoFlecha / 2,
                kTamanoFlecha, kTamanoFlecha);
  QColor color = color_flecha_;
  if (!isEnabled()) color.setAlphaF(color.alphaF() * 0.38f);
  p.drawPixmap(r, pixmap_icono(flecha_, kTamanoFlecha, color));
}

}  // namespace velquin::views
