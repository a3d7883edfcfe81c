#include "kit/dialogo_confirmacion.h"

#include "kit/accesibilidad.h"
#include "kit/boton.h"
#include "kit/disposicion.h"
#include "kit/fuentes.h"
#include "kit/texto.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

namespace velquin::views {

namespace {

constexpr int kRadio = 16;
constexpr int kAncho = 440;

QPainterPath forma(const QRectF& r) {
  QPainterPath p;
  p.addRoundedRect(r, kRadio, kRadio);
  return p;
}

}  // namespace

DialogoConfirmacion::DialogoConfirmacion(QWidget* ventana, const OpcionesConfirmacion& opciones)
    : QDialog(ventana, Qt::Dialog | Qt::FramelessWindowHint), opciones_(opciones) {
  setWindowModality(Qt::WindowModal);
  // Round corners on a composited desktop (and in a grab); the mask cuts them on any other.
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowTitle(opciones.titulo);
  setAccessibleName(opciones.titulo);
  setAccessibleDescription(opciones.mensaje);
  setFixedWidth(kAncho);

  auto* col = columna(this, 10, QMargins(28, 24, 28, 24));
  auto* titulo = new Parrafo(opciones.titulo, fuente(17, QFont::Bold), Qt::white, kAncho - 56);
  titulo->setObjectName(QStringLiteral("confirmacion_titulo"));
  col->addWidget(titulo);
  auto* mensaje = new Parrafo(opciones.mensaje, fuente(14), opciones.texto_tenue, kAncho - 56, 1.3);
  mensaje->setObjectName(QStringLiteral("confirmacion_mensaje"));
  col->addWidget(mensaje);
  col->addSpacing(12);

  seguro_ = boton_relleno(opciones.texto_seguro, QString(), QColor(255, 255, 255, 26), Qt::white);
  seguro_->radio(10);
  accion_ =
      boton_relleno(opciones.texto_accion, opciones.icono_accion,
                    opciones.accion_peligrosa ? opciones.peligro : opciones.acento, Qt::white);
  accion_->radio(10);
  auto* botones = new QWidget;
  auto* fila_botones = fila(botones, 10);
  fila_botones->addStretch(1);
  fila_botones->addWidget(accion_);
  fila_botones->addWidget(seguro_);
  col->addWidget(botones);
  // Tab from the safe answer goes to the action, and back.
  setTabOrder(seguro_, accion_);

  connect(accion_, &QAbstractButton::clicked, this, &QDialog::accept);
  connect(seguro_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(this, &QDialog::finished, this, [this] { anunciar(this, QAccessible::DialogEnd); });
}

void DialogoConfirmacion::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  seguro_->setFocus(Qt::ActiveWindowFocusReason);
  anunciar(this, QAccessible::DialogStart);
}

void DialogoConfirmacion::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  // Cut to the card, on any display (a frameless window has square corners of its own).
  setMask(QRegion(forma(QRectF(rect())).toFillPolygon().toPolygon()));
}

void DialogoConfirmacion::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(opciones_.borde, 1));
  p.setBrush(opciones_.fondo);
  p.drawPath(forma(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
}

void DialogoConfirmacion::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    // QDialog presses only its QPushButtons on Enter; these are the kit's own.
    if (accion_->hasFocus()) {
      accion_->click();
    } else {
      seguro_->click();
    }
    return;
  }
  QDialog::keyPressEvent(e);  // Esc rejects
}

}  // namespace velquin::views
