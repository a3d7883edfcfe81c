/*
 * Shows a message in a white, word-wrapped label over a flat fill of the given colour. The fill is
 * painted by hand because the background is translucent. The text is read back from the label.
 */
#include "kit/barra_notificacion.h"

#include "kit/texto.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace velquin::views {

BarraNotificacion::BarraNotificacion(const QString& texto, const QColor& fondo, QWidget* parent)
    : QFrame(parent), fondo_(fondo) {
  setObjectName(QStringLiteral("barra_notificacion"));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(16, 14, 16, 14);
  etiqueta_ = velquin::views::texto(texto, 14, Qt::white);
  etiqueta_->setObjectName(QStringLiteral("barra_notificacion_texto"));
  etiqueta_->setWordWrap(true);
  l->addWidget(etiqueta_);
}

QString BarraNotificacion::texto() const { return etiqueta_->text(); }

void BarraNotificacion::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), fondo_);
}

}  // namespace velquin::views
