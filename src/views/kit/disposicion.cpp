/*
 * Builds layouts and small fixed widgets for the kit's panes. columna and fila install a box
 * layout on a given widget and take a Caja's own padding when no margins are passed. hueco and
 * divisor return unparented widgets of fixed height, to be added to a layout. desplazable wraps
 * content in a scroll area with no frame or background.
 */
#include "kit/disposicion.h"

#include "kit/caja.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

namespace velquin::views {

QVBoxLayout* columna(QWidget* en, int espaciado, QMargins relleno) {
  auto* l = new QVBoxLayout(en);
  l->setSpacing(espaciado);
  // An all-zero QMargins counts as "none given", so a padding of 0 cannot be forced on a Caja
  // here: columna(caja) with no margins takes caja->relleno().
  if (auto* caja = qobject_cast<Caja*>(en); caja && relleno.isNull()) relleno = caja->relleno();
  l->setContentsMargins(relleno);
  return l;
}

QHBoxLayout* fila(QWidget* en, int espaciado, QMargins relleno) {
  auto* l = new QHBoxLayout(en);
  l->setSpacing(espaciado);
  if (auto* caja = qobject_cast<Caja*>(en); caja && relleno.isNull()) relleno = caja->relleno();
  l->setContentsMargins(relleno);
  return l;
}

QWidget* hueco(int alto) {
  auto* w = new QWidget;
  w->setFixedHeight(alto);
  w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  w->setAttribute(Qt::WA_TranslucentBackground);
  return w;
}

namespace {

class Divisor : public QWidget {
 public:
  Divisor(int alto, QColor color, int linea) : color_(std::move(color)), linea_(linea) {
    setFixedHeight(alto);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // A negative linea puts the line at height() / 2; for example, alto 9 draws on row 4.
    p.fillRect(QRect(0, linea_ < 0 ? height() / 2 : linea_, width(), 1), color_);
  }

 private:
  QColor color_;
  int linea_;
};

}  // namespace

QWidget* divisor(int alto, const QColor& color, int linea) {
  return new Divisor(alto, color, linea);
}

QScrollArea* desplazable(QWidget* contenido, bool tambien_a_lo_ancho) {
  auto* area = new QScrollArea;
  area->setFocusPolicy(Qt::NoFocus);  // not an empty tab stop; its content takes the focus
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(tambien_a_lo_ancho ? Qt::ScrollBarAsNeeded
                                                        : Qt::ScrollBarAlwaysOff);
  // Ignored lets the area shrink below its content's width instead of passing that width up to the
  // pane.
  area->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  area->viewport()->setAutoFillBackground(false);
  area->setAutoFillBackground(false);
  area->setWidget(contenido);
  // setWidget() turns the background on; the pane behind shows through instead.
  contenido->setAutoFillBackground(false);
  return area;
}

}  // namespace velquin::views
