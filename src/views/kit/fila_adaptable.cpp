#include "kit/fila_adaptable.h"

#include <QResizeEvent>

namespace velquin::views {

FilaAdaptable::FilaAdaptable(int ancho_para_fila, int espaciado, QWidget* parent)
    : QWidget(parent),
      ancho_para_fila_(ancho_para_fila),
      caja_(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
  caja_->setContentsMargins(0, 0, 0, 0);
  caja_->setSpacing(espaciado);
}

void FilaAdaptable::resizeEvent(QResizeEvent* e) {
  // Only the width decides, and the direction never changes the width: no back and forth.
  const auto direccion =
      e->size().width() >= ancho_para_fila_ ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  if (caja_->direction() != direccion) caja_->setDirection(direccion);
  QWidget::resizeEvent(e);
}

}  // namespace velquin::views
