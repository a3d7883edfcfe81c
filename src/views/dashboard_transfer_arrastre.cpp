#include "views/dashboard_transfer_arrastre.h"

#include "kit/caja.h"
#include "kit/receptor_arrastre.h"
#include "kit/tema.h"
#include "views/dashboard_palette.h"
#include "views/dashboard_tabs.h"
#include "views/main_window.h"

namespace velquin::views::dashboard {

using namespace material;

namespace {

// `base` with `tinte` laid over it at `cuanto` (the card's background stays opaque).
QColor tenido(const QColor& base, const QColor& tinte, double cuanto) {
  auto canal = [cuanto](int a, int b) { return static_cast<int>(a + (b - a) * cuanto + 0.5); };
  return QColor(canal(base.red(), tinte.red()), canal(base.green(), tinte.green()),
                canal(base.blue(), tinte.blue()), base.alpha());
}

}  // namespace

void recibir_soltados(Panel& panel, Caja* tarjeta, std::function<void(const QStringList&)> elegir) {
  Panel* p = &panel;
  auto* receptor = new ReceptorArrastre(
      tarjeta, [elegir](const QString& ruta) { elegir({ruta}); },
      [p] {
        p->page.notificar(QStringLiteral("Suelta un solo archivo."), RED);
        p->refrescar();
      });
  // A folder is a pick too: the card then says why it cannot be sent.
  receptor->al_soltar_carpeta([elegir](const QString& ruta) { elegir({ruta}); });
  // The card's own look, taken once, comes back when the files leave or are dropped.
  const QColor fondo = tarjeta->fondo();
  const QColor borde = tarjeta->color_borde();
  receptor->al_resaltar([tarjeta, fondo, borde](bool encima) {
    if (encima) {
      tarjeta->fondo(tenido(fondo, ACCENT, 0.15)).borde(2, ACCENT_GLOW);
    } else {
      tarjeta->fondo(fondo).borde(1, borde);
    }
  });
}

}  // namespace velquin::views::dashboard
