/*
 * Paints one button class in many looks. Chained setters store colours, radius, font, icon size,
 * padding and a fixed size, asking for a repaint or a new layout as each needs. The paint pass
 * draws fill, then the hover or press veil, then the focus ring, and finally the icon and text
 * centred together. Enter clicks the button, keyboard focus shows the tooltip, and an icon-only
 * button takes its accessible name from its tooltip. Three factories preset the filled, text and
 * icon looks.
 */
#include "kit/boton.h"

#include "kit/fuentes.h"
#include "kit/icono.h"
#include "kit/tema.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

namespace velquin::views {

Boton::Boton(const QString& texto, const QString& icono, QWidget* parent)
    : QAbstractButton(parent), icono_(icono), fuente_(velquin::views::fuente(14, QFont::Medium)) {
  setText(texto);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

Boton& Boton::fondo(const QColor& color) {
  fondo_ = color;
  update();
  return *this;
}

Boton& Boton::color(const QColor& texto_e_icono) {
  color_texto_ = texto_e_icono;
  color_icono_ = texto_e_icono;
  update();
  return *this;
}

Boton& Boton::color_icono(const QColor& color) {
  color_icono_ = color;
  update();
  return *this;
}

Boton& Boton::superposicion(const QColor& color) {
  superposicion_ = color;
  update();
  return *this;
}

Boton& Boton::radio(int radio) {
  radio_ = radio;
  update();
  return *this;
}

Boton& Boton::fuente(const QFont& font) {
  fuente_ = font;
  // Font and icon size change the size hint, so the layout is told as well as the painter.
  updateGeometry();
  update();
  return *this;
}

Boton& Boton::tamano_icono(int tamano) {
  tamano_icono_ = tamano;
  updateGeometry();
  update();
  return *this;
}

// Padding only enters sizeHint; paintEvent centres content in the whole rect, so only the layout
// needs telling.
Boton& Boton::relleno(QMargins relleno) {
  relleno_ = relleno;
  updateGeometry();
  return *this;
}

Boton& Boton::tamano(int ancho, int alto) {
  ancho_ = ancho;
  alto_ = alto;
  // The maximum width lets the layout shrink the button below ancho, while sizeHint still asks for
  // ancho when there is room.
  setMaximumWidth(ancho);
  setFixedHeight(alto);
  updateGeometry();
  return *this;
}

Boton& Boton::icono(const QString& identificador) {
  icono_ = identificador;
  update();
  return *this;
}

// Worked example with the default padding 16/8, an 18 px icon, 60 px of text and a 17 px font
// height: width 32 + 18 + 60 + 8 = 118, height 16 + max(17, 18) = 34. A set ancho_ or alto_ then
// replaces either value.
QSize Boton::sizeHint() const {
  const QFontMetrics fm(fuente_);
  int w = relleno_.left() + relleno_.right();
  int h = relleno_.top() + relleno_.bottom();
  int contenido_w = 0;
  if (!icono_.isEmpty()) contenido_w += tamano_icono_;
  if (!text().isEmpty()) contenido_w += fm.horizontalAdvance(text()) + (icono_.isEmpty() ? 0 : 8);
  w += contenido_w;
  h += std::max(text().isEmpty() ? 0 : fm.height(), icono_.isEmpty() ? 0 : tamano_icono_);
  if (ancho_ > 0) w = ancho_;
  if (alto_ > 0) h = alto_;
  return {w, h};
}

QSize Boton::minimumSizeHint() const {
  QSize s = sizeHint();
  // Half the set width is as far as the layout may squeeze it; text is elided to fit.
  if (ancho_ > 0) s.setWidth(ancho_ / 2);
  return s;
}

void Boton::enterEvent(QEnterEvent* e) {
  encima_ = true;
  update();
  QAbstractButton::enterEvent(e);
}

void Boton::leaveEvent(QEvent* e) {
  encima_ = false;
  update();
  QAbstractButton::leaveEvent(e);
}

void Boton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect());
  QPainterPath forma;
  // Capping the radius at half the height turns a large radius into a pill instead of a distorted
  // shape.
  const qreal rad = std::min<qreal>(radio_, r.height() / 2);
  forma.addRoundedRect(r, rad, rad);

  const bool activo = isEnabled();
  QColor fondo = fondo_;
  QColor texto = color_texto_;
  QColor icono = color_icono_;
  if (!activo) {
    // Faded like a disabled Material button: a light veil of the content colour.
    if (fondo.alpha() > 0) fondo = con_opacidad(Qt::white, 0.12);
    texto = con_opacidad(Qt::white, 0.38);
    icono = texto;
  }
  if (fondo.alpha() > 0) p.fillPath(forma, fondo);
  if (activo && (encima_ || isDown())) {
    // Without a set overlay, the veil is the text colour at 0.08.
    QColor veil = superposicion_.isValid() ? superposicion_ : con_opacidad(color_texto_, 0.08);
    // Pressing strengthens the veil by 1.6, capped at fully opaque; for example, 0.08 alpha
    // becomes 0.128.
    if (isDown()) veil.setAlphaF(std::min(1.0f, veil.alphaF() * 1.6f));
    p.fillPath(forma, veil);
  }
  if (hasFocus() && focusPolicy() != Qt::NoFocus) {
    // Focus ring: 2 pixels inside the edge, in the content colour at full strength, so it
    // shows on every fill and differs from the hover veil and the active entry's fill.
    QColor anillo = icono_.isEmpty() || !text().isEmpty() ? color_texto_ : color_icono_;
    anillo.setAlpha(255);
    QPainterPath aro;
    const QRectF ri = r.adjusted(1, 1, -1, -1);
    // The ring is inset by 1 px, so its radius drops by 1 to stay parallel to the outer edge.
    aro.addRoundedRect(ri, std::max<qreal>(0, rad - 1), std::max<qreal>(0, rad - 1));
    p.setPen(QPen(anillo, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(aro);
  }

  const QFontMetricsF fm(fuente_);
  const qreal tw = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
  const qreal iw = icono_.isEmpty() ? 0 : tamano_icono_;
  const qreal hueco = (tw > 0 && iw > 0) ? 8 : 0;
  // Icon, gap and text are centred as one block; with a width of 118, text 60 and icon 18 plus gap
  // 8, x starts at (118 − 86) / 2 = 16.
  qreal x = (r.width() - (tw + iw + hueco)) / 2;
  if (iw > 0) {
    pintar_icono(p, QRectF(x, (r.height() - iw) / 2, iw, iw), icono_, tamano_icono_, icono);
    x += iw + hueco;
  }
  if (tw > 0) {
    p.setFont(fuente_);
    p.setPen(texto);
    // The text is elided to the width left after the icon, so it never spills past the right edge.
    const QString visible = fm.elidedText(text(), Qt::ElideRight, r.width() - x);
    p.drawText(QRectF(x, 0, r.width() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft, visible);
  }
}

void Boton::keyPressEvent(QKeyEvent* e) {
  // The key is accepted even when disabled, so it is not passed on to the parent widget.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
      e->modifiers() == Qt::NoModifier) {
    if (isEnabled()) click();
    e->accept();
    return;
  }
  QAbstractButton::keyPressEvent(e);
}

void Boton::focusInEvent(QFocusEvent* e) {
  QAbstractButton::focusInEvent(e);
  const Qt::FocusReason r = e->reason();
  const bool teclado =
      r == Qt::TabFocusReason || r == Qt::BacktabFocusReason || r == Qt::ShortcutFocusReason;
  if (teclado && !toolTip().isEmpty()) {
    // Once the focus change has been delivered: a tooltip hides on any focus event.
    QTimer::singleShot(0, this, [this] {
      // The check is repeated because focus may have moved again before the queued call runs.
      if (hasFocus())
        QToolTip::showText(mapToGlobal(QPoint(width() / 2, height() + 4)), toolTip(), this);
    });
  }
}

void Boton::focusOutEvent(QFocusEvent* e) {
  // Only a tooltip showing this button's own text is hidden, so another widget's tooltip is left
  // alone.
  if (!toolTip().isEmpty() && QToolTip::isVisible() && QToolTip::text() == toolTip()) {
    QToolTip::hideText();
  }
  QAbstractButton::focusOutEvent(e);
}

bool Boton::event(QEvent* e) {
  // A button with text keeps the name Qt gives it from its text; only an icon-only button is
  // renamed on each tooltip change.
  if (e->type() == QEvent::ToolTipChange && text().isEmpty()) setAccessibleName(toolTip());
  return QAbstractButton::event(e);
}

Boton* boton_relleno(const QString& texto, const QString& icono, const QColor& fondo,
                     const QColor& color) {
  // The factories create buttons without a parent, so the caller must place them in a layout or
  // give them a parent.
  auto* b = new Boton(texto, icono);
  b->fondo(fondo).color(color).radio(12).superposicion(con_opacidad(Qt::white, 0.08));
  b->relleno(QMargins(24, 10, 24, 10));
  return b;
}

Boton* boton_texto(const QString& texto, const QString& icono, const QColor& color) {
  auto* b = new Boton(texto, icono);
  b->color(color).superposicion(con_opacidad(color, 0.1)).radio(20);
  b->relleno(QMargins(12, 8, 12, 8));
  return b;
}

Boton* boton_icono(const QString& icono, int tamano_icono, const QColor& color,
                   const QString& tooltip) {
  auto* b = new Boton(QString(), icono);
  // A radius of half the side makes the square button a circle.
  b->color(color).tamano_icono(tamano_icono).radio((tamano_icono + 16) / 2);
  b->relleno(QMargins(8, 8, 8, 8));
  // The fixed size overrides whatever sizeHint and the padding would give.
  b->setFixedSize(tamano_icono + 16, tamano_icono + 16);
  if (!tooltip.isEmpty()) b->setToolTip(tooltip);
  return b;
}

}  // namespace velquin::views
