#pragma once

// Draws a table's rows with a 1-pixel line between them, none under the last row, so the
// table's own rounded border closes the bottom.

#include <QColor>
#include <QStyledItemDelegate>

namespace velquin::views {

class SeparadorFilas : public QStyledItemDelegate {
  Q_OBJECT
 public:
  SeparadorFilas(QColor color, QObject* parent);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 private:
  QColor color_;
};

}  // namespace velquin::views
