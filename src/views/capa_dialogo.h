#pragma once

// A layer laid over the window's whole content that holds one card: the account menu, the audit
// dialog and the small dialogs of the welcome and error screens. A click outside the card or Esc
// closes it; while it is open Tab goes round the card's controls only; once closed, the focus
// goes back to the control that opened it. It is drawn inside the window (not a window of its
// own), so it shows on every platform and in a grab of the window.

#include <QAccessible>
#include <QColor>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>

namespace velquin::views {

class Caja;

class CapaDialogo : public QWidget {
  Q_OBJECT

 public:
  // `duena`: the control whose life the layer shares (it goes when `duena` goes). `rol` and
  // `nombre` are what screen readers read for the card (a dialog, a menu). `velo`: the colour
  // laid over the window around the card (transparent for a menu).
  CapaDialogo(QWidget* duena, QAccessible::Role rol, const QString& nombre, const QColor& velo);

  [[nodiscard]] Caja* tarjeta() const noexcept { return tarjeta_; }
  [[nodiscard]] QAccessible::Role rol() const noexcept { return rol_; }

  // The controls Tab goes round, in order (hidden or disabled ones are skipped).
  void set_paradas(QList<QWidget*> paradas) { paradas_ = std::move(paradas); }
  // Where the card goes, its top-left corner in the layer's coordinates for its size; centred
  // when unset. Asked again whenever the window changes size.
  void set_colocacion(std::function<QPoint(QSize)> colocar) { colocar_ = std::move(colocar); }

  // Covers the window's content and shows the card, the focus on the first stop. The focus
  // goes back to `origen` on closing.
  void abrir(QWidget* origen);
  // Hides the layer, gives the focus back and emits cerrado(). Nothing when already closed.
  void cerrar();
  [[nodiscard]] bool abierta() const { return isVisible(); }
  // Places the card again (after its content changed size).
  void ajustar();

 signals:
  void cerrado();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;
  bool focusNextPrevChild(bool next) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  [[nodiscard]] QList<QWidget*> paradas_activas() const;
  QWidget* duena_;
  QAccessible::Role rol_;
  QColor velo_;
  Caja* tarjeta_;
  QList<QWidget*> paradas_;
  std::function<QPoint(QSize)> colocar_;
  QPointer<QWidget> origen_;
};

}  // namespace velquin::views
