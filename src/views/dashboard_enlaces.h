#pragma once

// The results panel's link actions: one button copies the whole link (page, ID, key and file
// name), the other the link without the key, for a key handed over by another channel.

class QWidget;

namespace velquin::views {
class Boton;
}

namespace velquin::views::dashboard {

struct AccionesEnlace {
  QWidget* fila = nullptr;  // the two buttons side by side, one above the other when narrow
  Boton* completo = nullptr;
  Boton* sin_llave = nullptr;
};

[[nodiscard]] AccionesEnlace construir_acciones_enlace();

}  // namespace velquin::views::dashboard
