#pragma once

// The step-1 card as a drop target: highlighted while files are dragged over it; a dropped
// file or folder is picked as through the dialog (where a folder is refused on the card), and
// several files or anything else get the red bar "Suelta un solo archivo.".

#include <QStringList>

#include <functional>

namespace velquin::views {
class Caja;
}

namespace velquin::views::dashboard {

class Panel;

// `elegir` is the tab's pick, given the one path dropped.
void recibir_soltados(Panel& panel, Caja* tarjeta, std::function<void(const QStringList&)> elegir);

}  // namespace velquin::views::dashboard
