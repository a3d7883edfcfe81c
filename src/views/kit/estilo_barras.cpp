/*
 * A QProxyStyle over Fusion that replaces the scrollbar's geometry and drawing and the tooltip
 * panel. rect_asa computes the handle from the slider option. subControlRect derives the groove,
 * the page areas and the handle from it for hit-testing, and drawComplexControl paints that same
 * rectangle, so clicks and drawing line up. Tooltips get their mask, frame width, palette and
 * painting from the ayudas helpers, and every other request falls through to Fusion.
 */
#include "kit/estilo_barras.h"

#include "kit/estilo_ayudas.h"
#include "kit/fuentes.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleHintReturnMask>
#include <QStyleOptionSlider>
#include <QToolTip>

#include <algorithm>

namespace velquin::views {

namespace {

constexpr int kLargoMinimo = 32;

// The handle's rectangle along the bar: its length in proportion to the visible part.
QRect rect_asa(const QStyleOptionSlider& o) {
  const bool horizontal = o.orientation == Qt::Horizontal;
  const int largo_barra = horizontal ? o.rect.width() : o.rect.height();
  // qint64 keeps maximum - minimum from overflowing when the range spans large int values.
  const qint64 rango = qint64(o.maximum) - o.minimum;
  int largo = largo_barra;
  if (rango > 0) {
    const qint64 total = rango + o.pageStep;
    // The handle's length is the bar's length times the visible fraction pageStep / (range +
    // pageStep): a bar of 200, range 300 and pageStep 100 gives 200 * 100 / 400 = 50.
    largo = static_cast<int>(qint64(largo_barra) * o.pageStep / std::max<qint64>(1, total));
    // The floor is 32 unless the bar itself is shorter; taking min() with largo_barra keeps
    // clamp's lower bound from exceeding its upper one.
    largo = std::clamp(largo, std::min(kLargoMinimo, largo_barra), largo_barra);
  }
  // The position lies along the free track, largo_barra - largo. In the example above, the track
  // is 150, and a sliderPosition at maximum gives 150.
  const int pos = QStyle::sliderPositionFromValue(o.minimum, o.maximum, o.sliderPosition,
                                                  largo_barra - largo, o.upsideDown);
  return horizontal ? QRect(o.rect.x() + pos, o.rect.y(), largo, o.rect.height())
                    : QRect(o.rect.x(), o.rect.y() + pos, o.rect.width(), largo);
}

}  // namespace

EstiloBarras::EstiloBarras() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int EstiloBarras::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                            QStyleHintReturn* ret) const {
  // Laid over the content, so a scrolling pane keeps its width.
  if (hint == SH_ScrollBar_Transient) return 1;
  if (hint == SH_ScrollBar_ContextMenu) return 0;
  // 255 makes tooltips fully opaque, so the rounded card is not blended with what lies under it.
  if (hint == SH_ToolTipLabel_Opacity) return 255;
  if (hint == SH_ToolTip_Mask && option) {
    if (auto* mascara = qstyleoption_cast<QStyleHintReturnMask*>(ret)) {
      // The mask is the same rounded card that pintar draws, which cuts away the square corners of
      // the tooltip window.
      mascara->region = ayudas::forma(option->rect);
      return 1;
    }
  }
  return QProxyStyle::styleHint(hint, option, widget, ret);
}

int EstiloBarras::pixelMetric(PixelMetric metric, const QStyleOption* option,
                              const QWidget* widget) const {
  if (metric == PM_ScrollBarExtent) return kGrosor;
  // Kept equal to rect_asa's floor, so Qt's own notion of the smallest handle agrees with the
  // drawn one.
  if (metric == PM_ScrollBarSliderMin) return kLargoMinimo;
  if (metric == PM_ToolTipLabelFrameWidth) return ayudas::MARGEN;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

QRect EstiloBarras::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                   SubControl sub, const QWidget* widget) const {
  const auto* o = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || !o) {
    return QProxyStyle::subControlRect(control, option, sub, widget);
  }
  const QRect asa = rect_asa(*o);
  const bool horizontal = o->orientation == Qt::Horizontal;
  switch (sub) {
    case SC_ScrollBarSlider:
      return asa;
    case SC_ScrollBarGroove:
      return o->rect;
    // SubPage runs from the bar's start to one pixel before the handle, and AddPage from one pixel
    // after it to the bar's end; clicks there page up or down.
    case SC_ScrollBarSubPage:
      return horizontal ? QRect(o->rect.topLeft(), QPoint(asa.left() - 1, o->rect.bottom()))
                        : QRect(o->rect.topLeft(), QPoint(o->rect.right(), asa.top() - 1));
    case SC_ScrollBarAddPage:
      return horizontal ? QRect(QPoint(asa.right() + 1, o->rect.top()), o->rect.bottomRight())
                        : QRect(QPoint(o->rect.left(), asa.bottom() + 1), o->rect.bottomRight());
    default:
      // Arrow buttons and any other sub-control get an empty rectangle, so they take no room and
      // cannot be hit.
      return {};  // no arrow buttons
  }
}

void EstiloBarras::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                      QPainter* painter, const QWidget* widget) const {
  const auto* o = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || !o) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  // With an empty range nothing is drawn, not even a groove.
  if (o->maximum == o->minimum) return;
  // Later checks override earlier ones: 0.22 at rest, 0.32 under the mouse, and 0.45 while the
  // handle itself is pressed.
  double opacidad = 0.22;
  if (o->state & State_MouseOver) opacidad = 0.32;
  if ((o->activeSubControls & SC_ScrollBarSlider) && (o->state & State_Sunken)) opacidad = 0.45;
  // A thin handle inside the bar's thickness, with a little air on both sides.
  const QRectF asa = QRectF(rect_asa(*o)).adjusted(2.5, 2.5, -2.5, -2.5);
  // A radius of half the shorter side makes both ends of the handle fully round.
  const qreal radio = std::min(asa.width(), asa.height()) / 2;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  QColor color(255, 255, 255);
  color.setAlphaF(static_cast<float>(opacidad));
  painter->setBrush(color);
  painter->drawRoundedRect(asa, radio, radio);
  painter->restore();
}

void EstiloBarras::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                 QPainter* painter, const QWidget* widget) const {
  if (element == PE_PanelTipLabel) {
    ayudas::pintar(painter, option->rect);
    return;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void EstiloBarras::polish(QWidget* widget) {
  QProxyStyle::polish(widget);
  // The base style polishes the widget first; a tooltip window then also gets the kit's palette
  // and font.
  if (ayudas::es_ayuda(widget)) ayudas::vestir(widget);
}

void usar_estilo_barras() {
  // The style is installed only when the current one is neither EstiloBarras nor built on it, so
  // repeated calls keep the existing style. The QToolTip palette and font are set on every call.
  if (!qobject_cast<EstiloBarras*>(QApplication::style())) {
    QApplication::setStyle(new EstiloBarras);
  }
  QToolTip::setPalette(ayudas::paleta());
  QToolTip::setFont(fuente(12));
}

}  // namespace velquin::views
