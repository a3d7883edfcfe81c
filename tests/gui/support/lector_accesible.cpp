#include "lector_accesible.h"

#include "kit/accesibilidad.h"

#include <QAbstractItemView>
#include <QAccessibleInterface>
#include <QPointer>
#include <QWidget>

#include <utility>
#include <vector>

namespace velquin::test {

namespace {

int g_eventos = 0;
QStringList g_alertas;
// Each node of the last walk that stands for an object, with the children it had.
std::vector<std::pair<QPointer<QObject>, int>> g_cuentas;

// Reads what a client reads of one interface: its name, description, value, role, state and
// the path up to the application.
void leer(QAccessibleInterface* i) {
  if (!i || !i->isValid()) return;
  // A virtual call on the object from this (instrumented) code: a dead object behind an
  // interface shows here under AddressSanitizer.
  if (QObject* o = i->object()) (void)o->metaObject();
  (void)i->text(QAccessible::Name);
  (void)i->text(QAccessible::Description);
  (void)i->text(QAccessible::Value);
  (void)i->role();
  (void)i->state();
  (void)i->rect();
  int pasos = 0;
  for (QAccessibleInterface* p = i->parent(); p && pasos < 64; p = p->parent(), ++pasos) {
    if (!p->isValid()) break;
    (void)p->text(QAccessible::Name);
    (void)p->indexOfChild(i);
    i = p;
  }
}

void al_evento(QAccessibleEvent* e) {
  ++g_eventos;
  QAccessibleInterface* i = e->accessibleInterface();
  leer(i);
  if (e->type() == QAccessible::Focus && i && i->isValid()) (void)i->focusChild();
}

// What the program announces itself (alerts, dialogs): heard even where Qt delivers no events.
void al_anuncio(QObject* o, QAccessible::Event tipo) {
  ++g_eventos;
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(o);
  leer(i);
  if (tipo == QAccessible::Alert && i && i->isValid()) g_alertas << i->text(QAccessible::Name);
}

void recorrer_desde(QAccessibleInterface* i, QList<NodoAccesible>& nodos, int profundidad) {
  if (!i || !i->isValid() || profundidad > 64) return;
  leer(i);
  QObject* o = i->object();
  const QAccessible::State st = i->state();
  nodos.append({o ? o->objectName() : QString(), i->role(), i->text(QAccessible::Name),
                bool(st.invisible), bool(st.focusable)});
  const int n = i->childCount();
  if (o) g_cuentas.emplace_back(o, n);
  for (int k = 0; k < n; ++k) recorrer_desde(i->child(k), nodos, profundidad + 1);
}

}  // namespace

LectorAccesible::LectorAccesible() {
  g_eventos = 0;
  g_alertas.clear();
  // Qt hands events to the handler only while a platform bridge is active, which the offscreen
  // platform has not; the program's own announcements come through its test listener.
  QAccessible::installUpdateHandler(&al_evento);
  QAccessible::setActive(true);
  views::escuchar_anuncios_en_pruebas(&al_anuncio);
}

LectorAccesible::~LectorAccesible() {
  views::escuchar_anuncios_en_pruebas({});
  QAccessible::setActive(false);
  QAccessible::installUpdateHandler(nullptr);
}

QList<NodoAccesible> LectorAccesible::recorrer(QWidget* ventana) const {
  QList<NodoAccesible> nodos;
  g_cuentas.clear();
  recorrer_desde(QAccessible::queryAccessibleInterface(ventana), nodos, 0);
  return nodos;
}

QStringList LectorAccesible::releer_con_cuentas_viejas() const {
  QStringList sobrantes;
  const auto cuentas = g_cuentas;
  for (const auto& [objeto, cuantos] : cuentas) {
    // Item views keep their cells up to date through model-change events, which Qt delivers
    // only while a client is active; without one (offscreen) their cells stay as first read.
    if (!objeto || qobject_cast<QAbstractItemView*>(objeto)) continue;
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(objeto);
    if (!i || !i->isValid()) continue;
    const int ahora = i->childCount();
    for (int k = 0; k < cuantos; ++k) {
      QAccessibleInterface* c = i->child(k);
      if (k >= ahora && c) {
        sobrantes << QStringLiteral("%1 (%2): child %3 of %4")
                         .arg(objeto->objectName(),
                              QString::fromLatin1(objeto->metaObject()->className()))
                         .arg(k)
                         .arg(ahora);
      }
      leer(c);
    }
  }
  return sobrantes;
}

QStringList LectorAccesible::tomar_alertas() {
  QStringList a = g_alertas;
  g_alertas.clear();
  return a;
}

int LectorAccesible::eventos() const { return g_eventos; }

const NodoAccesible* buscar_nodo(const QList<NodoAccesible>& nodos, const QString& objeto) {
  for (const auto& n : nodos)
    if (n.objeto == objeto) return &n;
  return nullptr;
}

}  // namespace velquin::test
