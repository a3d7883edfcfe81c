#include "views/espera_boton.h"

#include "kit/anillo_progreso.h"

#include <QAbstractButton>

namespace velquin::views {

void empezar_espera(QAbstractButton* boton, AnilloProgreso* anillo, const QString& aviso) {
  anillo->setAccessibleName(aviso);
  anillo->show();
  // Shown first: a hidden widget cannot hold the focus. The ring keeps Qt::NoFocus, so Tab
  // never stops on it once the user moves on.
  // Qt tells screen readers of the focus change, so they read the ring's name.
  if (boton->hasFocus()) anillo->setFocus(Qt::OtherFocusReason);
  boton->setEnabled(false);
}

void terminar_espera(QAbstractButton* boton, AnilloProgreso* anillo) {
  boton->setEnabled(true);
  // Back before the ring hides: hiding a focused widget would pass the focus on.
  if (anillo->hasFocus()) boton->setFocus(Qt::OtherFocusReason);
  anillo->hide();
}

}  // namespace velquin::views
