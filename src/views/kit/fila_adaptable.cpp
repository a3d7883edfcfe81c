/*
 * Lays its widgets in a QBoxLayout whose direction resizeEvent picks from the new width alone. It
 * is a row at or above ancho_compacto_ and a column below it. Between ancho_compacto_ and
 * ancho_para_fila_, the compactar callback is told when the row enters or leaves its compact form.
 */
#include "kit/fila_adaptable.h"

#include <QResizeEvent>

#include <algorithm>

#include <utility>

namespace velquin::views {

FilaAdaptable::FilaAdaptable(int ancho_para_fila, int espaciado, QWidget* parent)
    : QWidget(parent),
      ancho_para_fila_(ancho_para_fila),
      ancho_compacto_(ancho_para_fila),
      caja_(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
  caja_->setContentsMargins(0, 0, 0, 0);
  caja_->setSpacing(espaciado);
}

void FilaAdaptable::set_forma_compacta(int ancho_compacto, std::function<void(bool)> compactar) {
  // The clamp stops the compact band from starting above the row threshold. Until this is called,
  // both widths are equal and the band is empty.
  ancho_compacto_ = std::min(ancho_compacto, ancho_para_fila_);
  compactar_ = std::move(compactar);
}

void FilaAdaptable::resizeEvent(QResizeEvent* e) {
  // Only the width decides, and neither the direction nor the compact form changes the width:
  // no back and forth.
  const int ancho = e->size().width();
  // With thresholds of 600 and 400, a width of 500 gives a compact row, and 350 gives a column
  // that is not compact.
  const bool compacta = compactar_ && ancho < ancho_para_fila_ && ancho >= ancho_compacto_;
  if (compacta != compacta_) {
    compacta_ = compacta;
    compactar_(compacta);
  }
  const auto direccion =
      ancho >= ancho_compacto_ ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  if (caja_->direction() != direccion) caja_->setDirection(direccion);
  QWidget::resizeEvent(e);
}

}  // namespace velquin::views
