/*
 * Supplies the tooltip look that EstiloBarras applies: a palette with the tooltip and window
 * colours in every colour group, the font, the painted card and its mask region. Both the card and
 * the mask come from one rounded-rectangle path, so the drawn border follows the cut shape.
 */
#include "kit/estilo_ayudas.h"

#include "kit/fuentes.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>

namespace velquin::views::ayudas {

namespace {
QPainterPath camino(const QRectF& r) {
  QPainterPath p;
  p.addRoundedRect(r, RADIO, RADIO);
  return p;
}
}  // namespace

QPalette paleta() {
  QPalette p;
  for (auto grupo : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(grupo, QPalette::ToolTipBase, FONDO);
    p.setColor(grupo, QPalette::ToolTipText, TEXTO);
    p.setColor(grupo, QPalette::Window, FONDO);
    p.setColor(grupo, QPalette::WindowText, TEXTO);
  }
  return p;
}

bool es_ayuda(const QWidget* w) { return w && w->inherits("QTipLabel"); }

void vestir(QWidget* ayuda) {
  ayuda->setPalette(paleta());
  ayuda->setFont(fuente(12));
}

void pintar(QPainter* p, const QRect& r) {
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->fillRect(r, FONDO);
  p->setPen(QPen(BORDE, 1));
  p->setBrush(Qt::NoBrush);
  // The half-pixel inset centres the 1-pixel pen on whole pixels inside r, so the stroke stays
  // within the region that forma cuts.
  p->drawPath(camino(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5)));
  p->restore();
}

QRegion forma(const QRect& r) { return QRegion(camino(QRectF(r)).toFillPolygon().toPolygon()); }

}  // namespace velquin::views::ayudas
