#pragma once

// A drop-down list that draws its own arrow (a Material glyph) at its right end, so that it
// reads as a drop-down and not as a text field whatever style sheet dresses it, and whose list
// of options opens in a box with the same rounded corners as the list itself.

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

  // The box the options open in: fill, 1-pixel border and corner radius. The options' view
  // should draw no background or border of its own, and its options keep a few pixels off the
  // box's edge (the style sheet's part: a margin on the items, which Qt counts in the box's
  // height).
  void estilo_desplegable(const QColor& fondo, const QColor& borde, int radio);
  [[nodiscard]] int radio_desplegable() const noexcept { return radio_; }
  void showPopup() override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void preparar_desplegable();
  QColor color_flecha_;
  int ancho_flecha_;
  QString flecha_ = QStringLiteral("ARROW_DROP_DOWN");
  QColor fondo_ = QColor(0x1a, 0x1f, 0x2e);
  QColor borde_ = QColor(255, 255, 255, 38);
  int radio_ = 12;
  QWidget* desplegable_ = nullptr;  // the popup container, once dressed
};

}  // namespace velquin::views
