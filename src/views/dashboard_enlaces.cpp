#include "views/dashboard_enlaces.h"

#include "kit/boton.h"
#include "kit/fila_adaptable.h"
#include "kit/tema.h"
#include "views/dashboard_palette.h"

#include <algorithm>

namespace velquin::views::dashboard {

AccionesEnlace construir_acciones_enlace() {
  using namespace material;
  AccionesEnlace a;
  a.completo = boton_relleno(QStringLiteral("Copiar enlace completo"), QStringLiteral("LINK"),
                             ACCENT, WHITE);
  a.completo->setObjectName(QStringLiteral("boton_copiar_enlace_completo"));
  a.completo->setToolTip(
      QStringLiteral("Un solo enlace con el ID, la Llave y el nombre del archivo"));
  a.sin_llave = boton_relleno(QStringLiteral("Copiar enlace sin llave"), QStringLiteral("LINK_OFF"),
                              con_opacidad(WHITE, 0.1), WHITE);
  a.sin_llave->setObjectName(QStringLiteral("boton_copiar_enlace_sin_llave"));
  a.sin_llave->setToolTip(
      QStringLiteral("El enlace con el ID y el nombre; la Llave, pásala por otro canal"));
  // One width for both, so that they line up when one stands above the other.
  const int ancho = std::max(a.completo->sizeHint().width(), a.sin_llave->sizeHint().width());
  for (Boton* b : {a.completo, a.sin_llave}) {
    b->radio(10);
    b->setMinimumWidth(ancho);
  }

  // Side by side while both fit whole, else one above the other; centred either way.
  constexpr int kEspaciado = 10;
  auto* fila = new FilaAdaptable(2 * ancho + kEspaciado, kEspaciado);
  fila->setObjectName(QStringLiteral("fila_enlaces"));
  fila->caja()->addStretch(1);
  fila->caja()->addWidget(a.completo, 0, Qt::AlignHCenter);
  fila->caja()->addWidget(a.sin_llave, 0, Qt::AlignHCenter);
  fila->caja()->addStretch(1);
  a.fila = fila;
  return a;
}

}  // namespace velquin::views::dashboard
