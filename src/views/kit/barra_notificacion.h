#pragma once

// Notification bar: one line of text on a colour. The window that shows it lays it along its
// bottom edge, owns it and closes it after a few seconds.

#include <QColor>
#include <QFrame>
#include <QString>

class QLabel;

namespace velquin::views {

class BarraNotificacion : public QFrame {
  Q_OBJECT
 public:
  BarraNotificacion(const QString& texto, const QColor& fondo, QWidget* parent = nullptr);
  [[nodiscard]] QString texto() const;
  [[nodiscard]] const QColor& fondo() const noexcept { return fondo_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QLabel* etiqueta_;
  QColor fondo_;
};

}  // namespace velquin::views
