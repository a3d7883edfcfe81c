#pragma once

// The two-pane layout shared by the welcome screens (login and registration): a brand pane
// (5 shares of the width) that explains the product in three steps, and a form pane (4 shares).
// Each screen passes what differs (texts, colours, sizes) and its own form controls.

#include "kit/campo_texto.h"
#include "kit/tema.h"

#include <QColor>
#include <QString>

#include <vector>

class QWidget;

namespace velquin::views {

class VentanaPrincipal;

// Palette of the welcome screens.
namespace bienvenida {
inline const QColor BG_ROOT{0x06, 0x08, 0x0a};
inline const QColor BG_PANEL{0x0f, 0x11, 0x15};
inline const QColor ACCENT{0x3b, 0x82, 0xf6};
inline const QColor TEXT_MUTED = material::GREY_500;
inline const QColor BORDER_COLOR = con_opacidad(material::WHITE, 0.1);
}  // namespace bienvenida

// Look of the explanatory steps: the login screen's white tiles or the registration's accent.
enum class EstiloPasos { blanco, acento };

// One explanatory step of the brand pane: icon tile and a column of title and description.
[[nodiscard]] QWidget* PasoExplicativo(const QString& icono, const QString& titulo,
                                       const QString& descripcion,
                                       EstiloPasos estilo = EstiloPasos::blanco);

// What one welcome screen sets in the shared layout.
struct DisenoBienvenida {
  // brand pane
  QString titular;
  QString texto_marca;
  QColor color_texto_marca;
  QColor fondo_panel;
  QColor borde_panel;
  EstiloPasos estilo_pasos = EstiloPasos::blanco;
  // form pane
  int alto_divisor_superior = 40;
  QString icono_formulario;
  int radio_icono_formulario = 20;
  int margen_icono_formulario = 10;
  QString titulo;
  QString subtitulo;
  int espacio_antes_campos = 25;
  std::vector<QWidget*> campos;    // fields, top to bottom
  QWidget* linea_extra = nullptr;  // the box under the fields
  int espacio_antes_boton = 15;
  QWidget* boton = nullptr;   // the button in its glow box
  QWidget* anillo = nullptr;  // the busy ring
  int alto_divisor_inferior = 30;
  QString pregunta;           // bottom prompt
  QWidget* enlace = nullptr;  // the text button beside it
};

// Builds the screen: background BG_PANEL, no padding, the two panes side by side. In a short
// window both panes tighten their paddings and gaps until their content fits, and scroll
// vertically only when even the tightest do not fit. The busy ring's room is kept while it is
// hidden.
[[nodiscard]] QWidget* PantallaBienvenida(const DisenoBienvenida& d);

// Field look shared by both forms: rounded, on BG_ROOT, bordered, accent when focused.
[[nodiscard]] OpcionesCampo campo_bienvenida(int ancho);

// The glow box the main button sits in: shadow of blur 20 in ACCENT at 0.3.
[[nodiscard]] QWidget* caja_brillo(QWidget* boton, const QString& nombre);

}  // namespace velquin::views
