#pragma once

// A screen reader inside the test process: turns accessibility on, hears every accessibility
// event the program raises (reading the interface each one names, as an assistive client does)
// and walks the whole accessible tree of a window on demand.

#include <QAccessible>
#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace velquin::test {

// What one node of the accessible tree says about itself.
struct NodoAccesible {
  QString objeto;  // objectName of the widget behind it (may be empty)
  QAccessible::Role rol;
  QString nombre;
  bool invisible;
  bool enfocable;
};

class LectorAccesible {
 public:
  // Turns accessibility on with this reader as the update handler; the destructor turns it off.
  LectorAccesible();
  ~LectorAccesible();
  LectorAccesible(const LectorAccesible&) = delete;
  LectorAccesible& operator=(const LectorAccesible&) = delete;

  // Reads every node under the window's interface (children, their parents, names, roles,
  // states) and returns them in reading order. Remembers how many children each node had.
  QList<NodoAccesible> recorrer(QWidget* ventana) const;

  // Asks every node still alive from the last walk for as many children as it had then, the way
  // an assistive client does with the counts it holds across D-Bus calls while the program
  // changes meanwhile. Returns the asks that named a child no longer there but still got one
  // (each should get nothing).
  QStringList releer_con_cuentas_viejas() const;

  // Names of the alerts announced since the last call.
  QStringList tomar_alertas();
  // Number of events and announcements heard so far.
  [[nodiscard]] int eventos() const;
};

// The node of the widget named `objeto` in `nodos`, or nullptr.
const NodoAccesible* buscar_nodo(const QList<NodoAccesible>& nodos, const QString& objeto);

}  // namespace velquin::test
