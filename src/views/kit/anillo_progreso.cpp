/*
 * Draws a fixed-size spinning arc. A timer that runs only while the widget is shown advances the
 * angle and asks for a repaint. Each paint counts a frame and draws an arc whose length swells and
 * shrinks with the angle.
 */
#include "kit/anillo_progreso.h"

#include <QPainter>
#include <QTimer>

#include <cmath>
#include <utility>

namespace velquin::views {

AnilloProgreso::AnilloProgreso(int tamano, QColor color, int grosor, QWidget* parent)
    : QWidget(parent),
      tamano_(tamano),
      color_(std::move(color)),
      grosor_(grosor),
      reloj_(new QTimer(this)) {
  setFixedSize(tamano_, tamano_);
  setAttribute(Qt::WA_TranslucentBackground);
  // At 16 ms a tick, with 8 degrees added per tick, angulo_ goes round once in 45 ticks, roughly
  // 0.7 s.
  reloj_->setInterval(16);
  connect(reloj_, &QTimer::timeout, this, [this] {
    angulo_ = (angulo_ + 8) % 360;
    update();
  });
}

QSize AnilloProgreso::sizeHint() const { return {tamano_, tamano_}; }

void AnilloProgreso::showEvent(QShowEvent* e) {
  reloj_->start();
  QWidget::showEvent(e);
}

void AnilloProgreso::hideEvent(QHideEvent* e) {
  reloj_->stop();
  QWidget::hideEvent(e);
}

void AnilloProgreso::paintEvent(QPaintEvent*) {
  ++fotogramas_;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal m = grosor_ / 2.0;
  // The rectangle is inset by half the pen width so the whole stroke stays inside the widget.
  const QRectF r = QRectF(rect()).adjusted(m, m, -m, -m);
  // The arc grows and shrinks as it turns, like Material's indeterminate ring.
  const double fase = (angulo_ % 180) / 180.0;
  // Worked values: at angulo_ 0 the arc spans 40 degrees, and at angulo_ 90 it spans 40 + 220 =
  // 260; the cycle repeats every 180 degrees.
  const int largo = static_cast<int>(40 + 220 * (0.5 - 0.5 * std::cos(fase * 2 * M_PI)));
  QPen pen(color_, grosor_);
  pen.setCapStyle(Qt::FlatCap);
  p.setPen(pen);
  // drawArc takes sixteenths of a degree. The start moves at twice the angle, and a negative start
  // runs clockwise.
  p.drawArc(r, -angulo_ * 2 * 16, largo * 16);
}

}  // namespace velquin::views
