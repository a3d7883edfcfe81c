#pragma once

// Material Design colour names used by the screens, and small colour helpers.
//
//   using namespace velquin::views::material;
//   fondo(GREY_600);  con_opacidad(Qt::white, 0.15);  css(WHITE70)  ->  "rgba(255,255,255,0.7)"

#include <QColor>
#include <QPalette>
#include <QString>

namespace velquin::views {

// A colour at an opacity between 0 and 1 (the colour's own alpha is replaced).
[[nodiscard]] inline QColor con_opacidad(QColor color, double opacidad) {
  color.setAlphaF(static_cast<float>(opacidad));
  return color;
}

// The colour as a style-sheet value: "rgba(r,g,b,a)".
[[nodiscard]] inline QString css(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(QString::number(c.alphaF(), 'g', 3));
}

namespace material {

inline const QColor WHITE{255, 255, 255};
inline const QColor BLACK{0, 0, 0};
inline const QColor WHITE70 = con_opacidad(WHITE, 0.70);
inline const QColor WHITE54 = con_opacidad(WHITE, 0.54);
inline const QColor WHITE24 = con_opacidad(WHITE, 0.24);

inline const QColor GREY{0x9e, 0x9e, 0x9e};
inline const QColor GREY_500{0x9e, 0x9e, 0x9e};
inline const QColor GREY_600{0x75, 0x75, 0x75};
inline const QColor GREY_800{0x42, 0x42, 0x42};
inline const QColor GREEN{0x4c, 0xaf, 0x50};
inline const QColor GREEN_400{0x66, 0xbb, 0x6a};
inline const QColor AMBER{0xff, 0xc1, 0x07};
inline const QColor AMBER_400{0xff, 0xca, 0x28};
inline const QColor ORANGE{0xff, 0x98, 0x00};
inline const QColor RED{0xf4, 0x43, 0x36};
inline const QColor RED_400{0xef, 0x53, 0x50};
inline const QColor RED_700{0xd3, 0x2f, 0x2f};
inline const QColor BLUE{0x21, 0x96, 0xf3};

}  // namespace material

// The dark base palette of the window (Fusion): light greys on near-black, readable on the
// welcome screens' dark panels. Field labels, leading icons and toggles take Text/PlaceholderText.
[[nodiscard]] QPalette paleta_oscura();

}  // namespace velquin::views
