/*
 * Paints each item as usual, then a 1-pixel line of color_ along its bottom edge, except on the
 * last row under its parent.
 */
#include "kit/separador_filas.h"

#include <QPainter>

#include <utility>

namespace velquin::views {

SeparadorFilas::SeparadorFilas(QColor color, QObject* parent)
    : QStyledItemDelegate(parent), color_(std::move(color)) {}

void SeparadorFilas::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
  QStyledItemDelegate::paint(painter, option, index);
  // With 3 rows, rows 0 and 1 get a line and row 2 (2 >= 3 - 1) none; an index without a model
  // gets none.
  if (!index.model() || index.row() >= index.model()->rowCount(index.parent()) - 1) return;
  painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1),
                    color_);
}

}  // namespace velquin::views
