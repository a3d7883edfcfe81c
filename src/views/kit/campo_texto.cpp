/*
 * Builds an outlined text field with a floating label. The outer widget paints fill, outline and
 * label, while an inner line editor, an optional leading icon and, for passwords, a reveal button
 * sit in a row inside it. The editor hides the style's caret and blinks its own in the field's
 * cursor colour. Focus and text changes in the editor reach the outer widget through an event
 * filter and a signal, and trigger a repaint. The label floats onto the border when the editor has
 * focus or text, or when the label is too long to rest inside.
 */
#include "kit/campo_texto.h"

#include "kit/boton.h"
#include "kit/fuentes.h"
#include "kit/icono.h"
#include "kit/tema.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace velquin::views {

namespace {

// Hides the editor's own caret (it is drawn in the text colour); CampoTexto's editor draws one
// in the field's cursor colour instead.
class EstiloSinCursor : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int pixelMetric(PixelMetric m, const QStyleOption* o, const QWidget* w) const override {
    // A zero width hides the style's caret while the line edit still tracks the cursor position
    // for cursorRect().
    if (m == PM_TextCursorWidth) return 0;
    return QProxyStyle::pixelMetric(m, o, w);
  }
};

class EditorCampo : public QLineEdit {
 public:
  EditorCampo(QColor cursor, QWidget* parent) : QLineEdit(parent), cursor_(std::move(cursor)) {
    estilo_ = new EstiloSinCursor(QStyleFactory::create(QStringLiteral("Fusion")));
    estilo_->setParent(this);
    setStyle(estilo_);
    // The blink interval is half the platform flash time, but never below 250 ms; a 1000 ms flash
    // time gives 500 ms on and 500 ms off.
    parpadeo_.setInterval(std::max(250, QApplication::cursorFlashTime() / 2));
    connect(&parpadeo_, &QTimer::timeout, this, [this] {
      visible_ = !visible_;
      update();
    });
    // Any move or edit shows the caret solid and restarts the timer, so it does not vanish while
    // typing.
    auto reiniciar = [this] {
      visible_ = true;
      if (hasFocus()) parpadeo_.start();
      update();
    };
    connect(this, &QLineEdit::cursorPositionChanged, this, reiniciar);
    connect(this, &QLineEdit::textChanged, this, reiniciar);
  }

 protected:
  void focusInEvent(QFocusEvent* e) override {
    QLineEdit::focusInEvent(e);
    visible_ = true;
    parpadeo_.start();
  }
  void focusOutEvent(QFocusEvent* e) override {
    QLineEdit::focusOutEvent(e);
    parpadeo_.stop();
    update();
  }
  void paintEvent(QPaintEvent* e) override {
    QLineEdit::paintEvent(e);
    // With a selection shown, no caret is drawn.
    if (!hasFocus() || !visible_ || hasSelectedText()) return;
    QPainter p(this);
    const QRect c = cursorRect();
    // The caret is a 2 px bar starting at the centre of the style's cursor rect.
    p.fillRect(QRect(c.center().x(), c.top(), 2, c.height()), cursor_);
  }

 private:
  QColor cursor_;
  QStyle* estilo_;
  QTimer parpadeo_;
  bool visible_ = true;
};

constexpr int kEtiquetaArriba = 12;  // floating label size once it sits on the border

}  // namespace

CampoTexto::CampoTexto(OpcionesCampo opciones, QWidget* parent)
    : QWidget(parent), op_(std::move(opciones)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedHeight(op_.alto);
  setMaximumWidth(op_.ancho);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The outer widget never takes focus; the editor inside does.
  setFocusPolicy(Qt::NoFocus);

  auto* l = new QHBoxLayout(this);
  // Content centred in the outline, which starts half a floating label below the top.
  const int arriba = static_cast<int>(QFontMetricsF(fuente(kEtiquetaArriba)).height() / 2);
  // With a reveal button the right margin is smaller, since that icon button carries its own 8 px
  // padding.
  l->setContentsMargins(12, arriba, op_.contrasena ? 6 : 12, 0);
  l->setSpacing(12);
  const QColor gris = material::WHITE70;
  if (!op_.icono.isEmpty()) {
    icono_ = new Icono(op_.icono, 24, gris, this);
    l->addWidget(icono_, 0, Qt::AlignVCenter);
  }
  editor_ = new EditorCampo(op_.cursor, this);
  editor_->setFrame(false);
  editor_->setFont(fuente(op_.tamano_texto));
  QPalette pal = editor_->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, op_.color_texto);
  pal.setColor(QPalette::Highlight, con_opacidad(op_.borde_foco, 0.45));
  pal.setColor(QPalette::HighlightedText, op_.color_texto);
  editor_->setPalette(pal);
  editor_->setAttribute(Qt::WA_MacShowFocusRect, false);
  // The filter lets the outer widget repaint its outline and recolour the icon when the editor
  // gains or loses focus.
  editor_->installEventFilter(this);
  // A screen reader names the field by its label.
  editor_->setAccessibleName(op_.etiqueta);
  l->addWidget(editor_, 1);
  if (op_.contrasena) {
    editor_->setEchoMode(QLineEdit::Password);
    revelar_ = boton_icono(QStringLiteral("VISIBILITY"), 22, gris, QStringLiteral("Mostrar"));
    l->addWidget(revelar_, 0, Qt::AlignVCenter);
    connect(revelar_, &QAbstractButton::clicked, this, [this] {
      // ver is true when the text is hidden, so a click reveals it; the icon and tooltip then
      // switch to the hiding action.
      const bool ver = editor_->echoMode() == QLineEdit::Password;
      editor_->setEchoMode(ver ? QLineEdit::Normal : QLineEdit::Password);
      revelar_->icono(ver ? QStringLiteral("VISIBILITY_OFF") : QStringLiteral("VISIBILITY"));
      revelar_->setToolTip(ver ? QStringLiteral("Ocultar") : QStringLiteral("Mostrar"));
    });
  }
  connect(editor_, &QLineEdit::textChanged, this, [this] { update(); });
  // The child names follow the field's name with a suffix, so the editor and reveal button can be
  // looked up from it.
  connect(this, &QObject::objectNameChanged, this, [this](const QString& nombre) {
    editor_->setObjectName(nombre + QStringLiteral("_editor"));
    if (revelar_) revelar_->setObjectName(nombre + QStringLiteral("_revelar"));
  });
}

QString CampoTexto::text() const { return editor_->text(); }
void CampoTexto::setText(const QString& texto) { editor_->setText(texto); }
bool CampoTexto::revelado() const { return editor_->echoMode() == QLineEdit::Normal; }

QSize CampoTexto::sizeHint() const { return {op_.ancho, op_.alto}; }
// The field may shrink to 160 px, or to its own width if that is smaller.
QSize CampoTexto::minimumSizeHint() const { return {std::min(op_.ancho, 160), op_.alto}; }

bool CampoTexto::etiqueta_arriba() const {
  if (editor_->hasFocus() || !editor_->text().isEmpty()) return true;
  // A label longer than the empty editor rests on the border, whole, rather than cut short.
  return QFontMetricsF(fuente(op_.tamano_texto)).horizontalAdvance(op_.etiqueta) >
         editor_->geometry().width();
}

QString CampoTexto::etiqueta_visible() const {
  if (etiqueta_arriba()) {
    // On the border the label may take the whole width but the corners.
    return QFontMetricsF(fuente(kEtiquetaArriba))
        .elidedText(op_.etiqueta, Qt::ElideRight, width() - 24);
  }
  return QFontMetricsF(fuente(op_.tamano_texto))
      .elidedText(op_.etiqueta, Qt::ElideRight, editor_->geometry().width());
}

bool CampoTexto::eventFilter(QObject* o, QEvent* e) {
  // Events are only watched, never consumed; the base filter's result is returned.
  if (o == editor_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)) {
    if (icono_)
      icono_->set_color(e->type() == QEvent::FocusIn ? op_.borde_foco : material::WHITE70);
    update();
  }
  return QWidget::eventFilter(o, e);
}

void CampoTexto::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool foco = editor_->hasFocus();
  const bool arriba = etiqueta_arriba();
  const QFont f_etiqueta = fuente(arriba ? kEtiquetaArriba : op_.tamano_texto);
  const QFontMetricsF fm(f_etiqueta);
  const QString etiqueta = etiqueta_visible();
  const qreal x_etiqueta = arriba ? 12 : editor_->geometry().left();

  // The outline sits half a line below the floating label's centre, so the label reads on it.
  const qreal grosor = foco ? 2.0 : 1.0;
  // The outline keeps its place whether the label floats or not (no jump on focus).
  const qreal top = QFontMetricsF(fuente(kEtiquetaArriba)).height() / 2;
  // The rect is inset by half the stroke so the 1 or 2 px line stays inside the widget.
  const QRectF caja(grosor / 2, top + grosor / 2, width() - grosor, height() - top - grosor);
  QPainterPath forma;
  forma.addRoundedRect(caja, op_.radio, op_.radio);
  p.fillPath(forma, op_.relleno);

  QPainterPath trazo = forma;
  if (arriba && !op_.etiqueta.isEmpty()) {
    // Gap in the outline behind the floating label.
    QPainterPath hueco;
    // The gap leaves 4 px on each side of the label and spans the full floating line height, top *
    // 2.
    hueco.addRect(QRectF(x_etiqueta - 4, 0, fm.horizontalAdvance(etiqueta) + 8, top * 2));
    QPainterPathStroker s;
    s.setWidth(grosor);
    // The outline is turned into a filled stroke shape so the gap can be cut out of it; a drawn
    // pen path could not be subtracted from.
    QPainterPath contorno = s.createStroke(forma).subtracted(hueco);
    p.fillPath(contorno, foco ? op_.borde_foco : op_.borde);
  } else {
    p.setPen(QPen(foco ? op_.borde_foco : op_.borde, grosor));
    p.setBrush(Qt::NoBrush);
    p.drawPath(forma);
  }

  if (!op_.etiqueta.isEmpty()) {
    p.setFont(f_etiqueta);
    p.setPen(foco ? op_.borde_foco : material::WHITE70);
    if (arriba) {
      // A baseline at the ascent puts the floating label's top at 0, so its middle lies on the
      // outline.
      p.drawText(QPointF(x_etiqueta, fm.ascent()), etiqueta);
    } else {
      // The resting label is centred vertically in the outlined area below top: the midpoint of
      // that area plus half of ascent minus descent.
      const qreal y = top + (height() - top + fm.ascent() - fm.descent()) / 2;
      p.drawText(QPointF(x_etiqueta, y), etiqueta);
    }
  }
}

}  // namespace velquin::views
