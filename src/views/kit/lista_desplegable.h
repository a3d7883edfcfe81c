#pragma once

// A drop-down list that draws its own arrow (a Material glyph) at its right end, so that it
// reads as a drop-down and not as a text field whatever style sheet dresses it.

#include <QColor>
#include <QComboBox>
#include <QString>

namespace velquin::views {

class ListaDesplegable : public QComboBox {
  Q_OBJECT
 public:
  // `ancho_flecha`: the width of the arrow's area at the right end (the style sheet's
  // drop-down width).
  explicit ListaDesplegable(QColor color_flecha, int ancho_flecha = 32, QWidget* parent = nullptr);
  [[nodiscard]] const QColor& color_flecha() const noexcept { return color_flecha_; }
  [[nodiscard]] const QString& flecha() const noexcept { return flecha_; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QColor color_flecha_;
  int ancho_flecha_;
  QString flecha_ = QStringLiteral("ARROW_DROP_DOWN");
};

}  // namespace velquin::views
