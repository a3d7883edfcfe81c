#pragma once

// Progress ring: an arc that spins while the ring is visible.

#include <QColor>
#include <QWidget>

class QTimer;

namespace velquin::views {

class AnilloProgreso : public QWidget {
  Q_OBJECT
 public:
  AnilloProgreso(int tamano, QColor color, int grosor = 3, QWidget* parent = nullptr);
  // Frames painted so far (each spin step repaints).
  [[nodiscard]] int fotogramas() const noexcept { return fotogramas_; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  int tamano_;
  QColor color_;
  int grosor_;
  int angulo_ = 0;
  int fotogramas_ = 0;
  QTimer* reloj_;
};

}  // namespace velquin::views
