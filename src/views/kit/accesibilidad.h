#pragma once

// What screen readers get from the kit's widgets that paint their own text or stand for a
// notice: accessible interfaces of our own, handed to Qt by a factory. A screen's own widget
// that needs one installs a factory of its own beside this one.
//
//   Parrafo            static text, named by its words
//   BarraNotificacion  alert, named by its message (the window raises an Alert event on show)
//   Icono              graphic without a name (decoration)
//   Caja               a plain container (not a "frame"); a grouping where it has a name
//   ListaDesplegable   combo box named by its label, its value the option chosen
//   AnilloProgreso     busy indicator, named by its accessible name, else "Cargando"
//   QScrollArea        as Qt reads it, but an index past the end gives nothing (see the .cpp)

#include <QAccessible>

#include <functional>

class QObject;

namespace velquin::views {

// Installs the factory; calling it again does nothing.
void instalar_accesibilidad();

// Tells screen readers of `tipo` on `objeto` (an alert, a dialog that opens or closes).
void anunciar(QObject* objeto, QAccessible::Event tipo);

// While set, every anunciar() is also handed to `oyente`, so that tests (which run without an
// assistive client, where Qt delivers no events) can check what the program announces.
void escuchar_anuncios_en_pruebas(std::function<void(QObject*, QAccessible::Event)> oyente);

}  // namespace velquin::views
