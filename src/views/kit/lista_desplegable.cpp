/*
 * A drop-down that paints an arrow icon over its right end after the normal combo box painting,
 * and dresses Qt's popup container the first time it opens. showPopup dresses the container, shows
 * it, then masks it to a rounded rectangle; the event filter installed on the container re-cuts
 * that mask on each resize and paints the fill and border itself. estilo_desplegable changes the
 * colours and radius that painting uses and repaints a container already dressed.
 */
#include "kit/lista_desplegable.h"

#include "kit/icono.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QFrame>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <utility>

namespace velquin::views {

namespace {
constexpr int kTamanoFlecha = 24;

QPainterPath forma(const QRectF& r, int radio) {
  QPainterPath p;
  p.addRoundedRect(r, radio, radio);
  return p;
}
}  // namespace

ListaDesplegable::ListaDesplegable(QColor color_flecha, int ancho_flecha, QWidget* parent)
    : QComboBox(parent), color_flecha_(std::move(color_flecha)), ancho_flecha_(ancho_flecha) {}

void ListaDesplegable::estilo_desplegable(const QColor& fondo, const QColor& borde, int radio) {
  fondo_ = fondo;
  borde_ = borde;
  radio_ = radio;
  if (desplegable_) desplegable_->update();
}

void ListaDesplegable::paintEvent(QPaintEvent* e) {
  QComboBox::paintEvent(e);
  QPainter p(this);
  // The arrow's area is ancho_flecha_ wide and ends 6 pixels short of the right edge: at width 200
  // and ancho 32 it spans x 162 to 193, its centre x is 177, so the 24-pixel icon square starts at
  // 165.
  const QRect zona(width() - ancho_flecha_ - 6, 0, ancho_flecha_, height());
  const QRect r(zona.center().x() - kTamanoFlecha / 2, zona.center().y() - kTamanoFlecha / 2,
                kTamanoFlecha, kTamanoFlecha);
  QColor color = color_flecha_;
  // A disabled arrow keeps 38% of its alpha, so an opaque colour drops to 0.38.
  if (!isEnabled()) color.setAlphaF(color.alphaF() * 0.38f);
  p.drawPixmap(r, pixmap_icono(flecha_, kTamanoFlecha, color));
}

// The popup container is Qt's own window around the options' view. It is made frameless,
// translucent (round corners where the desktop composites) and shaped to a rounded box by a mask
// (cut corners on any display), and painted here instead of by the style.
void ListaDesplegable::preparar_desplegable() {
  QWidget* contenedor = view() ? view()->parentWidget() : nullptr;
  // Stopping on the container already dressed keeps the flags and the filter from being applied
  // again at every opening; a different container is dressed anew.
  if (!contenedor || contenedor == desplegable_) return;
  desplegable_ = contenedor;
  contenedor->setObjectName(QStringLiteral("desplegable_") + objectName());
  contenedor->setWindowFlag(Qt::FramelessWindowHint, true);
  contenedor->setWindowFlag(Qt::NoDropShadowWindowHint, true);
  contenedor->setAttribute(Qt::WA_TranslucentBackground);
  if (auto* marco = qobject_cast<QFrame*>(contenedor)) marco->setFrameShape(QFrame::NoFrame);
  view()->setFrameShape(QFrame::NoFrame);
  view()->viewport()->setAutoFillBackground(false);
  contenedor->installEventFilter(this);
}

void ListaDesplegable::showPopup() {
  preparar_desplegable();
  QComboBox::showPopup();
  if (desplegable_) {
    // The mask is cut after QComboBox::showPopup has sized and placed the container, so it follows
    // the rect actually shown.
    desplegable_->setMask(
        QRegion(forma(QRectF(desplegable_->rect()), radio_).toFillPolygon().toPolygon()));
  }
}

bool ListaDesplegable::eventFilter(QObject* o, QEvent* e) {
  if (o == desplegable_) {
    if (e->type() == QEvent::Resize) {
      desplegable_->setMask(
          QRegion(forma(QRectF(desplegable_->rect()), radio_).toFillPolygon().toPolygon()));
    } else if (e->type() == QEvent::Paint) {
      QPainter p(desplegable_);
      p.setRenderHint(QPainter::Antialiasing);
      // The half-pixel inset puts the 1-pixel antialiased border on whole pixels inside the mask
      // instead of half outside it.
      const QRectF r = QRectF(desplegable_->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
      p.setPen(QPen(borde_, 1));
      p.setBrush(fondo_);
      p.drawPath(forma(r, radio_));
      // Returning true keeps the style from painting the container over this fill and border.
      return true;
    }
  }
  // Other events, and events of other watched objects, go on to the base class.
  return QComboBox::eventFilter(o, e);
}

}  // namespace velquin::views
