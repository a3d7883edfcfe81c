#pragma once

// The step-1 card as a drop target: highlighted while files are dragged over it; a dropped
// file or folder is picked as through the dialog (where a folder is refused on the card), and
// several files or anything else get the red bar "Suelta un solo archivo.".

namespace velquin::views {
class Caja;
}

namespace velquin::views::dashboard {

class EstadoTransferencia;
class Panel;

void recibir_soltados(Panel& panel, EstadoTransferencia* estado, Caja* tarjeta);

}  // namespace velquin::views::dashboard
