#pragma once

// The interface's text font: Roboto at pixel sizes. Sizes are logical pixels; weights are
// QFont::Bold (700) and QFont::Black (900) where a screen wants them heavier.

#include <QFont>

namespace velquin::views {

// Makes Roboto (fonts-roboto, from /usr/share/fonts; added from its files where the system's
// font list lacks it) the application font, and checks that the program holds every embedded
// Material Icons style (each is opened when first drawn). Call once after QApplication exists,
// before any screen is built; calling again does nothing. Returns false when an icon font is
// missing from the program.
bool cargar_fuentes();

// Roboto at a pixel size, weight and letter spacing (extra pixels between letters).
[[nodiscard]] QFont fuente(int tamano, int peso = QFont::Normal, double espaciado = 0);

}  // namespace velquin::views
