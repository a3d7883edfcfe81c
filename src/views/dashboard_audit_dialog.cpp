#include "views/dashboard_audit_dialog.h"

#include "kit/accesibilidad.h"
#include "kit/boton.h"
#include "kit/caja.h"
#include "kit/disposicion.h"
#include "kit/icono.h"
#include "kit/tema.h"
#include "kit/texto.h"
#include "views/dashboard_palette.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QVBoxLayout>

namespace velquin::views::dashboard {

using namespace material;

namespace {

// Screen readers read the dialog as a dialog named by its title, not as a plain panel.
QAccessibleInterface* interfaz_del_dialogo(const QString& clase, QObject* o) {
  if (clase == QLatin1String(DialogoAuditoria::staticMetaObject.className()) &&
      qobject_cast<DialogoAuditoria*>(o)) {
    return new QAccessibleWidget(static_cast<QWidget*>(o), QAccessible::Dialog);
  }
  return nullptr;
}

}  // namespace

DialogoAuditoria::DialogoAuditoria(QWidget* duena) : QWidget(duena), duena_(duena) {
  static const bool interfaz_instalada = [] {
    QAccessible::installFactory(&interfaz_del_dialogo);
    return true;
  }();
  (void)interfaz_instalada;
  setAttribute(Qt::WA_TranslucentBackground);
  setAccessibleName(QStringLiteral("Auditoría de Carga Útil"));
  hide();

  tarjeta_ = new Caja(this);
  tarjeta_->setObjectName(QStringLiteral("dialogo_prueba_tarjeta"));
  tarjeta_->fondo(BG_CARD).radio(28).relleno(QMargins(24, 24, 24, 16));
  auto* l = columna(tarjeta_, 16);

  auto* titulo = new QWidget;
  auto* lt = fila(titulo, 10);
  lt->addWidget(new Icono(QStringLiteral("TERMINAL"), 24, GREEN_400), 0, Qt::AlignVCenter);
  lt->addWidget(texto(QStringLiteral("Auditoría de Carga Útil"), 20, WHITE, QFont::Bold), 0,
                Qt::AlignVCenter);
  lt->addStretch(1);
  l->addWidget(titulo);

  auto* consola = new Caja;
  consola->setObjectName(QStringLiteral("dialogo_prueba_consola"));
  consola->fondo(BLACK).relleno(15).radio(10).borde(1, con_opacidad(GREEN_400, 0.3));
  consola->setFixedSize(550, 250);
  auto* lc = columna(consola, 8);
  auto* explica =
      texto(QStringLiteral("Esto es exactamente lo único que recibe el servidor."), 12, WHITE70);
  lc->addWidget(explica);
  lc->addWidget(divisor(1, WHITE24));
  texto_codigo_cifrado_ = new QPlainTextEdit;
  texto_codigo_cifrado_->setObjectName(QStringLiteral("texto_codigo_cifrado"));
  texto_codigo_cifrado_->setAccessibleName(explica->text());
  texto_codigo_cifrado_->setTabChangesFocus(true);
  texto_codigo_cifrado_->setReadOnly(true);
  texto_codigo_cifrado_->setFrameShape(QFrame::NoFrame);
  texto_codigo_cifrado_->setWordWrapMode(QTextOption::WrapAnywhere);
  texto_codigo_cifrado_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  texto_codigo_cifrado_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                                 Qt::TextSelectableByKeyboard);
  QFont mono(QStringLiteral("Courier"));
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(11);
  texto_codigo_cifrado_->setFont(mono);
  QPalette pal = texto_codigo_cifrado_->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, GREEN_400);
  pal.setColor(QPalette::Highlight, con_opacidad(GREEN_400, 0.3));
  pal.setColor(QPalette::HighlightedText, GREEN_400);
  texto_codigo_cifrado_->setPalette(pal);
  texto_codigo_cifrado_->viewport()->setAutoFillBackground(false);
  texto_codigo_cifrado_->document()->setDocumentMargin(0);
  lc->addWidget(texto_codigo_cifrado_, 1);
  l->addWidget(consola);

  cerrar_ = boton_texto(QStringLiteral("Cerrar"), QString(), TEXT_MUTED);
  cerrar_->setObjectName(QStringLiteral("boton_cerrar_auditoria"));
  auto* acciones = new QWidget;
  auto* la = new QHBoxLayout(acciones);
  la->setContentsMargins(0, 0, 0, 0);
  la->addStretch(1);
  la->addWidget(cerrar_);
  l->addWidget(acciones);
  connect(cerrar_, &QAbstractButton::clicked, this, &DialogoAuditoria::cerrar);
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  esc->setContext(Qt::WidgetWithChildrenShortcut);
  connect(esc, &QShortcut::activated, this, &DialogoAuditoria::cerrar);
}

void DialogoAuditoria::set_muestra(const QString& base64) {
  texto_codigo_cifrado_->setPlainText(base64);
}

QString DialogoAuditoria::muestra() const { return texto_codigo_cifrado_->toPlainText(); }

void DialogoAuditoria::abrir(QWidget* origen) {
  // Over the window's whole content, above the screen; dies with its owner all the same.
  if (QWidget* ventana = duena_->window(); ventana && ventana != duena_) {
    QWidget* capa = ventana;
    if (auto* central =
            ventana->findChild<QWidget*>(QStringLiteral("contenido"), Qt::FindDirectChildrenOnly)) {
      capa = central;
    }
    if (parentWidget() != capa) {
      setParent(capa);
      capa->installEventFilter(this);
      connect(duena_, &QObject::destroyed, this, &QObject::deleteLater);
    }
  }
  if (!isVisible()) foco_previo_ = origen ? origen : QApplication::focusWidget();
  ajustar();
  show();
  raise();
  texto_codigo_cifrado_->moveCursor(QTextCursor::Start);
  texto_codigo_cifrado_->setFocus(Qt::PopupFocusReason);
  anunciar(this, QAccessible::DialogStart);
}

void DialogoAuditoria::cerrar() {
  if (!isVisible()) return;
  hide();
  anunciar(this, QAccessible::DialogEnd);
  if (foco_previo_ && foco_previo_->isVisible() && foco_previo_->isEnabled()) {
    foco_previo_->setFocus(Qt::PopupFocusReason);
  }
  foco_previo_.clear();
  emit cerrado();
}

bool DialogoAuditoria::focusNextPrevChild(bool next) {
  // Tab and Shift+Tab go round the dialog's own controls and never leave it while it is open.
  QList<QWidget*> paradas;
  for (QWidget* w :
       {static_cast<QWidget*>(texto_codigo_cifrado_), static_cast<QWidget*>(cerrar_)}) {
    if (w->isVisible() && w->isEnabled()) paradas << w;
  }
  if (paradas.isEmpty()) return false;
  const qsizetype actual = paradas.indexOf(QApplication::focusWidget());
  const qsizetype n = paradas.size();
  const qsizetype siguiente = actual < 0 ? 0 : (actual + (next ? 1 : n - 1)) % n;
  paradas[siguiente]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void DialogoAuditoria::ajustar() {
  if (!parentWidget()) return;
  setGeometry(parentWidget()->rect());
  const QSize t = tarjeta_->sizeHint();
  tarjeta_->setGeometry(QRect(QPoint((width() - t.width()) / 2, (height() - t.height()) / 2), t));
}

void DialogoAuditoria::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), con_opacidad(BLACK, 0.54));
}

void DialogoAuditoria::mousePressEvent(QMouseEvent* e) {
  if (!tarjeta_->geometry().contains(e->position().toPoint())) {
    cerrar();
    e->accept();
    return;
  }
  QWidget::mousePressEvent(e);
}

bool DialogoAuditoria::eventFilter(QObject* o, QEvent* e) {
  if (o == parentWidget() && e->type() == QEvent::Resize) ajustar();
  return QWidget::eventFilter(o, e);
}

}  // namespace velquin::views::dashboard
