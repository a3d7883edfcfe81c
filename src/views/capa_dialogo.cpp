/*
 * Covers a window's content with a veil colour and shows a card, tarjeta_, centred or placed by
 * colocar_. abrir moves the layer over the window's direct "contenido" child, or the window
 * itself, and keeps the widget that opened it. It then sizes the layer, shows it, focuses the
 * first active stop and announces the start. cerrar hides it, announces the end, gives focus back
 * and emits cerrado. While open, the layer handles Tab, the arrow keys in menus, Escape and clicks
 * outside the card, and a resize filter on its parent keeps it covering. A factory registered on
 * first construction exposes it to assistive tools under its role.
 */
#include "views/capa_dialogo.h"

#include "kit/accesibilidad.h"
#include "kit/caja.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>

namespace velquin::views {

namespace {

// Screen readers read the layer as what it holds (a dialog, a menu), named by its title.
class CapaAccesible : public QAccessibleWidget {
 public:
  explicit CapaAccesible(CapaDialogo* c) : QAccessibleWidget(c, c->rol()) {}
  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    // Only the dialog role is marked modal; a menu layer keeps the widget's plain state.
    if (static_cast<const CapaDialogo*>(widget())->rol() == QAccessible::Dialog) s.modal = true;
    return s;
  }
};

// Qt asks this factory for each class name; null for any other class lets other factories or the
// default handle it.
QAccessibleInterface* interfaz_de_capa(const QString& clase, QObject* o) {
  if (clase == QLatin1String(CapaDialogo::staticMetaObject.className())) {
    if (auto* capa = qobject_cast<CapaDialogo*>(o)) return new CapaAccesible(capa);
  }
  return nullptr;
}

}  // namespace

CapaDialogo::CapaDialogo(QWidget* duena, QAccessible::Role rol, const QString& nombre,
                         const QColor& velo)
    : QWidget(duena), duena_(duena), rol_(rol), velo_(velo) {
  // A function-local static, so the factory is installed on the first construction only.
  static const bool interfaz_instalada = [] {
    QAccessible::installFactory(&interfaz_de_capa);
    return true;
  }();
  (void)interfaz_instalada;
  setAttribute(Qt::WA_TranslucentBackground);
  setAccessibleName(nombre);
  hide();
  tarjeta_ = new Caja(this);
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Escape closes the layer only while focus is in it or one of its children.
  esc->setContext(Qt::WidgetWithChildrenShortcut);
  connect(esc, &QShortcut::activated, this, &CapaDialogo::cerrar);
}

void CapaDialogo::abrir(QWidget* origen) {
  // Over the window's whole content, above the screen; it dies with its owner all the same.
  if (QWidget* ventana = duena_->window(); ventana && ventana != duena_) {
    QWidget* capa = ventana;
    if (auto* central =
            ventana->findChild<QWidget*>(QStringLiteral("contenido"), Qt::FindDirectChildrenOnly)) {
      capa = central;
    }
    // Reparenting happens once, so later opens add no second filter or connection. Because the
    // layer is no longer the owner's child, it is deleted through deleteLater when the owner is
    // destroyed.
    if (parentWidget() != capa) {
      setParent(capa);
      capa->installEventFilter(this);
      connect(duena_, &QObject::destroyed, this, &QObject::deleteLater);
    }
  }
  // A second open while visible keeps the first origin, so focus goes back to the widget that
  // first opened it.
  if (!isVisible()) origen_ = origen;
  ajustar();
  show();
  raise();
  const QList<QWidget*> paradas = paradas_activas();
  if (!paradas.isEmpty()) paradas.front()->setFocus(Qt::PopupFocusReason);
  anunciar(this,
           rol_ == QAccessible::PopupMenu ? QAccessible::PopupMenuStart : QAccessible::DialogStart);
}

void CapaDialogo::cerrar() {
  if (!isVisible()) return;
  hide();
  anunciar(this,
           rol_ == QAccessible::PopupMenu ? QAccessible::PopupMenuEnd : QAccessible::DialogEnd);
  // Focus returns only to an origin that still exists, is visible and is enabled.
  if (origen_ && origen_->isVisible() && origen_->isEnabled()) {
    origen_->setFocus(Qt::PopupFocusReason);
  }
  origen_.clear();
  emit cerrado();
}

QList<QWidget*> CapaDialogo::paradas_activas() const {
  QList<QWidget*> activas;
  for (QWidget* w : paradas_) {
    // Entries can be null, hidden relative to the layer or disabled; each of these is skipped.
    if (w && w->isVisibleTo(this) && w->isEnabled()) activas << w;
  }
  return activas;
}

bool CapaDialogo::focusNextPrevChild(bool next) {
  // Tab and Shift+Tab go round the card's own controls and never leave it while it is open.
  const QList<QWidget*> paradas = paradas_activas();
  if (paradas.isEmpty()) return false;
  qsizetype actual = -1;
  for (qsizetype i = 0; i < paradas.size(); ++i) {
    QWidget* f = QApplication::focusWidget();
    // The loop keeps the last matching stop, and a focused child inside a stop counts as that
    // stop.
    if (f && (f == paradas[i] || paradas[i]->isAncestorOf(f))) actual = i;
  }
  const qsizetype n = paradas.size();
  // With 3 stops: from stop 2 forward gives 0, from 0 backward gives (0+2)%3 = 2, and with nothing
  // matched it starts at 0.
  const qsizetype siguiente = actual < 0 ? 0 : (actual + (next ? 1 : n - 1)) % n;
  paradas[siguiente]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void CapaDialogo::keyPressEvent(QKeyEvent* e) {
  // In a menu the arrow keys move between its entries, as in any menu.
  if (rol_ == QAccessible::PopupMenu && (e->key() == Qt::Key_Down || e->key() == Qt::Key_Up)) {
    focusNextPrevChild(e->key() == Qt::Key_Down);
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

void CapaDialogo::ajustar() {
  if (!parentWidget()) return;
  setGeometry(parentWidget()->rect());
  QSize t = tarjeta_->sizeHint();
  if (tarjeta_->hasHeightForWidth()) t.setHeight(tarjeta_->heightForWidth(t.width()));
  // The card is never larger than the layer; a bigger hint is clipped to the layer's size.
  t = t.boundedTo(size());
  const QPoint esquina =
      colocar_ ? colocar_(t) : QPoint((width() - t.width()) / 2, (height() - t.height()) / 2);
  tarjeta_->setGeometry(QRect(esquina, t));
}

void CapaDialogo::paintEvent(QPaintEvent*) {
  // A fully transparent veil paints nothing, and the translucent background leaves the content
  // visible.
  if (velo_.alpha() == 0) return;
  QPainter p(this);
  p.fillRect(rect(), velo_);
}

void CapaDialogo::mousePressEvent(QMouseEvent* e) {
  // A press outside the card closes the layer and is used up; one inside goes on to the base
  // handler.
  if (!tarjeta_->geometry().contains(e->position().toPoint())) {
    cerrar();
    e->accept();
    return;
  }
  QWidget::mousePressEvent(e);
}

bool CapaDialogo::eventFilter(QObject* o, QEvent* e) {
  if (o == parentWidget() && e->type() == QEvent::Resize && isVisible()) ajustar();
  return QWidget::eventFilter(o, e);
}

}  // namespace velquin::views
