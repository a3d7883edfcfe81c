/*
 * Paints a box on a translucent background, with chained setters supplying radius and colours. The
 * fill is drawn first, then the gradient over it, then the border, all inside one rounded shape. A
 * border on every edge is stroked inside the rounded outline. A border on only some edges is drawn
 * as straight bands that ignore the rounding. brillo adds a glow to any widget through a drop
 * shadow effect.
 */
#include "kit/caja.h"

#include <QGraphicsDropShadowEffect>
#include <QLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace velquin::views {

Caja::Caja(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::NoFrame);
  setAttribute(Qt::WA_TranslucentBackground);
}

Caja& Caja::fondo(const QColor& color) {
  fondo_ = color;
  update();
  return *this;
}

Caja& Caja::degradado(const QColor& arriba_izquierda, const QColor& abajo_derecha) {
  degradado_a_ = arriba_izquierda;
  degradado_b_ = abajo_derecha;
  con_degradado_ = true;
  update();
  return *this;
}

Caja& Caja::borde(int grosor, const QColor& color, Qt::Edges lados) {
  grosor_borde_ = grosor;
  color_borde_ = color;
  lados_ = lados;
  update();
  return *this;
}

Caja& Caja::radio(int radio) {
  radio_ = radio;
  update();
  return *this;
}

Caja& Caja::relleno(QMargins relleno) {
  relleno_ = relleno;
  // Only a layout that already exists is updated; one made later must read relleno() itself.
  if (layout()) layout()->setContentsMargins(relleno_);
  return *this;
}

Caja& Caja::ancho(int ancho) {
  ancho_ = ancho;
  setMaximumWidth(ancho);
  updateGeometry();
  return *this;
}

QSize Caja::sizeHint() const {
  QSize s = QFrame::sizeHint();
  if (ancho_ > 0) s.setWidth(ancho_);
  return s;
}

void Caja::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect());
  // Only the exact set of all four edges counts; any subset takes the banded path below.
  const bool todos = lados_ == (Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
  QPainterPath forma;
  forma.addRoundedRect(r, radio_, radio_);
  // A transparent fill is skipped, so a gradient-only box shows just the gradient.
  if (fondo_.alpha() > 0) p.fillPath(forma, fondo_);
  if (con_degradado_) {
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, degradado_a_);
    g.setColorAt(1, degradado_b_);
    p.fillPath(forma, g);
  }
  if (grosor_borde_ > 0 && color_borde_.alpha() > 0) {
    if (todos) {
      const qreal m = grosor_borde_ / 2.0;
      QPen pen(color_borde_, grosor_borde_);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      // Worked example: with border 2 and radius 12, the rect is inset 1 px and the radius becomes
      // 11, so the stroke follows the rounded shape.
      p.drawRoundedRect(r.adjusted(m, m, -m, -m), std::max(0.0, radio_ - m),
                        std::max(0.0, radio_ - m));
    } else {
      const int g = grosor_borde_;
      if (lados_ & Qt::LeftEdge) p.fillRect(QRectF(0, 0, g, r.height()), color_borde_);
      if (lados_ & Qt::RightEdge) p.fillRect(QRectF(r.width() - g, 0, g, r.height()), color_borde_);
      if (lados_ & Qt::TopEdge) p.fillRect(QRectF(0, 0, r.width(), g), color_borde_);
      if (lados_ & Qt::BottomEdge)
        p.fillRect(QRectF(0, r.height() - g, r.width(), g), color_borde_);
    }
  }
}

void brillo(QWidget* w, const QColor& color, int desenfoque) {
  auto* efecto = new QGraphicsDropShadowEffect(w);
  efecto->setOffset(0, 0);
  efecto->setBlurRadius(desenfoque);
  efecto->setColor(color);
  // The effect is parented to w, and any effect w already had is replaced.
  w->setGraphicsEffect(efecto);
}

}  // namespace velquin::views
