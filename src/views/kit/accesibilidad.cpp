#include "kit/accesibilidad.h"

#include "kit/anillo_progreso.h"
#include "kit/barra_notificacion.h"
#include "kit/caja.h"
#include "kit/icono.h"
#include "kit/lista_desplegable.h"
#include "kit/texto.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollBar>

#include <utility>

namespace velquin::views {

namespace {

// A widget that paints its paragraph: static text whose name is its words.
class ParrafoAccesible : public QAccessibleWidget {
 public:
  explicit ParrafoAccesible(Parrafo* p) : QAccessibleWidget(p, QAccessible::StaticText) {}
  [[nodiscard]] QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      const QString propio = widget()->accessibleName();
      return propio.isEmpty() ? static_cast<const Parrafo*>(widget())->text() : propio;
    }
    return QAccessibleWidget::text(t);
  }
};

// A notification bar: an alert read out with its message.
class BarraAccesible : public QAccessibleWidget {
 public:
  explicit BarraAccesible(BarraNotificacion* b) : QAccessibleWidget(b, QAccessible::AlertMessage) {}
  [[nodiscard]] QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return static_cast<const BarraNotificacion*>(widget())->texto();
    return QAccessibleWidget::text(t);
  }
};

// The busy ring: a progress indicator without a value, busy while it shows.
class AnilloAccesible : public QAccessibleWidget {
 public:
  explicit AnilloAccesible(AnilloProgreso* a) : QAccessibleWidget(a, QAccessible::ProgressBar) {}
  [[nodiscard]] QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      const QString nombre = widget()->accessibleName();
      return nombre.isEmpty() ? QStringLiteral("Cargando") : nombre;
    }
    return QAccessibleWidget::text(t);
  }
  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.busy = widget()->isVisible();
    return s;
  }
};

// A box of the layout: Qt reads a QFrame as a "frame" (a window's border), which is what a
// reader then announces around every card. A box without a name is a plain container, as an
// undecorated QWidget is (a filler, which readers pass over); a named one groups what it holds.
class CajaAccesible : public QAccessibleWidget {
 public:
  explicit CajaAccesible(Caja* c) : QAccessibleWidget(c, QAccessible::Client) {}
  [[nodiscard]] QAccessible::Role role() const override {
    return widget()->accessibleName().isEmpty() ? QAccessible::Client : QAccessible::Grouping;
  }
};

// A drop-down list, named by its label and valued by the option chosen. Qt's own interface on
// Linux gives the option chosen as the name too ("24 Horas"), leaving the label to a relation
// that not every reader follows. Its one child is the list of options, as in Qt's interface.
class ListaAccesible : public QAccessibleWidget {
 public:
  explicit ListaAccesible(ListaDesplegable* l) : QAccessibleWidget(l, QAccessible::ComboBox) {}

  [[nodiscard]] QString text(QAccessible::Text t) const override {
    // The name: its accessible name, else the label it is the buddy of (QAccessibleWidget).
    if (t == QAccessible::Value) return lista()->currentText();
    return QAccessibleWidget::text(t);
  }
  [[nodiscard]] int childCount() const override { return lista()->view() ? 1 : 0; }
  [[nodiscard]] QAccessibleInterface* child(int index) const override {
    if (index != 0 || !lista()->view()) return nullptr;
    return QAccessible::queryAccessibleInterface(lista()->view());
  }
  [[nodiscard]] int indexOfChild(const QAccessibleInterface* c) const override {
    return c && c->object() == lista()->view() ? 0 : -1;
  }
  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    const bool abierta = lista()->view() && lista()->view()->isVisible();
    s.expanded = abierta;
    s.collapsed = !abierta;
    return s;
  }
  [[nodiscard]] QStringList actionNames() const override {
    return {QAccessibleActionInterface::showMenuAction(),
            QAccessibleActionInterface::pressAction()};
  }
  void doAction(const QString& accion) override {
    if (accion != QAccessibleActionInterface::showMenuAction() &&
        accion != QAccessibleActionInterface::pressAction()) {
      return;
    }
    if (lista()->view() && lista()->view()->isVisible()) {
      lista()->hidePopup();
    } else {
      lista()->showPopup();
    }
  }

 private:
  [[nodiscard]] ListaDesplegable* lista() const { return static_cast<ListaDesplegable*>(widget()); }
};

// A scroll area, read like Qt's own interface for it (the viewport, then the container of each
// scroll bar on show, then the corner widget) but safe against an index past the end.
//
// Qt 6.4's interface returns accessibleChildren().at(index) unchecked. The number of children
// changes whenever a scroll bar shows or hides: a transient bar that appears or fades, the
// results panel making a tab taller, a tab hidden. An assistive client holds the count it was
// given and asks for the children one D-Bus call at a time, so it asks for an index that is no
// longer there; Qt then reads past the list and queryAccessibleInterface() dereferences what
// lies there (the crash in QAccessibleCache::idForObject under the AT-SPI bridge).
class AreaAccesible : public QAccessibleWidget {
 public:
  explicit AreaAccesible(QAbstractScrollArea* a) : QAccessibleWidget(a, QAccessible::Client) {}

  [[nodiscard]] int childCount() const override { return static_cast<int>(hijos().size()); }
  [[nodiscard]] QAccessibleInterface* child(int index) const override {
    const QList<QWidget*> h = hijos();
    if (index < 0 || index >= h.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(h.at(index));
  }
  [[nodiscard]] int indexOfChild(const QAccessibleInterface* c) const override {
    if (!c || !c->object()) return -1;
    return static_cast<int>(hijos().indexOf(qobject_cast<QWidget*>(c->object())));
  }

 private:
  [[nodiscard]] QList<QWidget*> hijos() const {
    QList<QWidget*> h;
    auto* area = qobject_cast<QAbstractScrollArea*>(widget());
    if (!area) return h;
    if (QWidget* v = area->viewport()) h << v;
    for (QScrollBar* b : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
      if (b && b->isVisible() && b->parentWidget() && b->parentWidget() != area) {
        h << b->parentWidget();
      }
    }
    if (QWidget* esquina = area->cornerWidget(); esquina && esquina->isVisible()) h << esquina;
    return h;
  }
};

template <class W>
bool es(const QString& clase, QObject* o) {
  return clase == QLatin1String(W::staticMetaObject.className()) && qobject_cast<W*>(o);
}

QAccessibleInterface* fabrica(const QString& clase, QObject* o) {
  // Only where Qt itself would use its scroll-area interface; item views and text edits keep
  // their own, found first under their own class names.
  if ((clase == QLatin1String("QScrollArea") || clase == QLatin1String("QAbstractScrollArea")) &&
      qobject_cast<QAbstractScrollArea*>(o)) {
    return new AreaAccesible(static_cast<QAbstractScrollArea*>(o));
  }
  if (es<Parrafo>(clase, o)) return new ParrafoAccesible(static_cast<Parrafo*>(o));
  if (es<BarraNotificacion>(clase, o))
    return new BarraAccesible(static_cast<BarraNotificacion*>(o));
  if (es<AnilloProgreso>(clase, o)) return new AnilloAccesible(static_cast<AnilloProgreso*>(o));
  if (es<Caja>(clase, o)) return new CajaAccesible(static_cast<Caja*>(o));
  if (es<ListaDesplegable>(clase, o)) return new ListaAccesible(static_cast<ListaDesplegable*>(o));
  if (es<Icono>(clase, o))
    return new QAccessibleWidget(static_cast<QWidget*>(o), QAccessible::Graphic);
  return nullptr;
}

std::function<void(QObject*, QAccessible::Event)>& oyente_de_pruebas() {
  static std::function<void(QObject*, QAccessible::Event)> oyente;
  return oyente;
}

}  // namespace

void anunciar(QObject* objeto, QAccessible::Event tipo) {
  if (const auto& oyente = oyente_de_pruebas()) oyente(objeto, tipo);
  QAccessibleEvent evento(objeto, tipo);
  QAccessible::updateAccessibility(&evento);
}

void escuchar_anuncios_en_pruebas(std::function<void(QObject*, QAccessible::Event)> oyente) {
  oyente_de_pruebas() = std::move(oyente);
}

void instalar_accesibilidad() {
  static bool instalada = false;
  if (instalada) return;
  instalada = true;
  QAccessible::installFactory(&fabrica);
}

}  // namespace velquin::views
