#pragma once

// The window's one scrollbar look, on every screen: a thin rounded handle in white at low
// opacity on no groove, laid over the content's edge (it takes no width from the content),
// without arrow buttons. Tooltips take their one look too (kit/estilo_ayudas.h). Fusion draws
// everything else.

#include <QProxyStyle>

namespace velquin::views {

class EstiloBarras : public QProxyStyle {
  Q_OBJECT
 public:
  EstiloBarras();

  // Thickness of a scrollbar, which content beside one may keep free.
  static constexpr int kGrosor = 10;

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
  void polish(QWidget* widget) override;
  using QProxyStyle::polish;
};

// Makes EstiloBarras (or a style built on it) the application's style when it is not yet.
void usar_estilo_barras();

}  // namespace velquin::views
