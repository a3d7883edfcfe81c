#pragma once

// Colours shared by the dashboard's frame and its three tabs.

#include "kit/tema.h"

#include <QColor>
#include <QString>

namespace velquin::views::dashboard {

inline const QColor BG_ROOT{0x0b, 0x0e, 0x14};
inline const QColor BG_PANEL{0x12, 0x16, 0x20};
inline const QColor BG_CARD{0x1a, 0x1f, 0x2e};
inline const QColor ACCENT{0x5c, 0x3c, 0xfa};
inline const QColor ACCENT_GLOW{0x3a, 0x86, 0xff};

inline const QColor TEXT_MUTED = material::GREY_500;
inline const QColor BORDER_COLOR = con_opacidad(Qt::white, 0.15);
inline const QColor BORDER_GLOW = con_opacidad(ACCENT_GLOW, 0.3);

}  // namespace velquin::views::dashboard
