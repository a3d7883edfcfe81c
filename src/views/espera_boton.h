#pragma once

// The busy state of a welcome screen's main button while its call runs on a worker. The button
// is disabled and the busy ring shown; keyboard focus that was on the button waits on the ring
// (named for screen readers) instead of moving on to the next control, where a second Enter
// would leave the screen. When the call ends, focus that is still waiting goes back to the
// button.

#include <QString>

class QAbstractButton;

namespace velquin::views {

class AnilloProgreso;

void empezar_espera(QAbstractButton* boton, AnilloProgreso* anillo, const QString& aviso);
void terminar_espera(QAbstractButton* boton, AnilloProgreso* anillo);

}  // namespace velquin::views
