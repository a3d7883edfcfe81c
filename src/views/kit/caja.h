#pragma once

// Containers: a painted box, and a glow for any widget.

#include <QColor>
#include <QFrame>
#include <QMargins>

namespace velquin::views {

// A box with background colour or top-left → bottom-right gradient, rounded corners, a border
// (on all or some edges) and padding. Setters chain. Put children in with columna()/fila(),
// which keep the padding set here when called afterwards (relleno() also updates a layout).
class Caja : public QFrame {
  Q_OBJECT
 public:
  explicit Caja(QWidget* parent = nullptr);
  Caja& fondo(const QColor& color);
  Caja& degradado(const QColor& arriba_izquierda, const QColor& abajo_derecha);
  Caja& borde(int grosor, const QColor& color,
              Qt::Edges lados = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
  Caja& radio(int radio);
  Caja& relleno(QMargins relleno);
  Caja& relleno(int todo) { return relleno(QMargins(todo, todo, todo, todo)); }
  // The width it takes when there is room; a narrower column shrinks it.
  Caja& ancho(int ancho);
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QMargins relleno() const noexcept { return relleno_; }
  [[nodiscard]] const QColor& fondo() const noexcept { return fondo_; }
  [[nodiscard]] const QColor& color_borde() const noexcept { return color_borde_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor fondo_ = Qt::transparent;
  QColor degradado_a_, degradado_b_;
  bool con_degradado_ = false;
  int grosor_borde_ = 0;
  QColor color_borde_ = Qt::transparent;
  Qt::Edges lados_;
  int radio_ = 0;
  int ancho_ = -1;
  QMargins relleno_;
};

// A glow around `w`: a shadow with no offset, `desenfoque` blur radius, in `color`.
void brillo(QWidget* w, const QColor& color, int desenfoque = 20);

}  // namespace velquin::views
