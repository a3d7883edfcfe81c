/*
 * Builds the two-pane welcome screen and the helpers both welcome screens share.
 * PantallaBienvenida puts the brand pane from panel_marca and the form pane from panel_formulario
 * in one row. Each pane wraps its content in a scroll area from desplazable and gives an
 * AjusteAlto a list of closures, roomiest first, that set margins, gaps and paddings. On every
 * resize of that area, AjusteAlto applies the closures in turn until the content fits the area's
 * height. The form's controls come in through DisenoBienvenida ready-made and are only placed
 * here, next to the screen's texts, colours and sizes.
 */
#include "views/bienvenida.h"

#include "kit/caja.h"
#include "kit/campo_texto.h"
#include "kit/disposicion.h"
#include "kit/fuentes.h"
#include "kit/icono.h"
#include "kit/texto.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace velquin::views {

using namespace bienvenida;
using material::WHITE;
using material::WHITE70;

QWidget* PasoExplicativo(const QString& icono, const QString& titulo, const QString& descripcion,
                         EstiloPasos estilo) {
  // One flag drives three looks: the accent style shows an ACCENT icon on a 0.1 accent tint with
  // muted description text; the white style uses a 0.2 white tint, a white icon and WHITE70 text.
  const bool acento = estilo == EstiloPasos::acento;
  auto* paso = new QWidget;
  paso->setObjectName(QStringLiteral("paso_explicativo"));
  auto* r = fila(paso, 10);

  auto* tile = new Caja;
  tile->fondo(acento ? con_opacidad(ACCENT, 0.1) : con_opacidad(WHITE, 0.2)).radio(12).relleno(12);
  fila(tile)->addWidget(new Icono(icono, 24, acento ? ACCENT : WHITE));
  r->addWidget(tile, 0, Qt::AlignVCenter);

  auto* textos = new QWidget;
  auto* c = columna(textos, 2);
  c->addWidget(new Parrafo(titulo, fuente(14, QFont::Bold), WHITE, 320));
  c->addWidget(new Parrafo(descripcion, fuente(12), acento ? TEXT_MUTED : WHITE70, 320));
  // Stretch 1 gives the text column all the spare width, while the tile keeps its own size at
  // stretch 0.
  r->addWidget(textos, 1, Qt::AlignVCenter);
  return paso;
}

// The button goes into a plain row that carries the glow. The box copies the button's maximum
// width, so when it is centred in the form column it is no wider than the button it frames.
QWidget* caja_brillo(QWidget* boton, const QString& nombre) {
  auto* caja = new QWidget;
  caja->setObjectName(nombre);
  auto* l = fila(caja);
  l->addWidget(boton);
  brillo(caja, con_opacidad(ACCENT, 0.3), 20);
  caja->setMaximumWidth(boton->maximumWidth());
  return caja;
}

namespace {

// Fits a pane to its height: on every resize it tries its options in order, from the roomiest
// to the tightest, and keeps the first one whose content fits the pane's height (else the
// last), so the pane shows whole without a scrollbar where it can.
class AjusteAlto : public QObject {
 public:
  // Parented to the scroll area, so it is deleted with it. It does nothing until the area's first
  // Resize event arrives.
  AjusteAlto(QScrollArea* area, QWidget* contenido, std::vector<std::function<void()>> opciones)
      : QObject(area), area_(area), contenido_(contenido), opciones_(std::move(opciones)) {
    area->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == area_ && e->type() == QEvent::Resize) ajustar();
    // The base result is returned, so the resize still reaches the area after the fitting.
    return QObject::eventFilter(o, e);
  }

 private:
  // Each option is applied, then the layout is invalidated so heightForWidth measures the new
  // margins. For example, in an area 600 high, a roomiest option giving 680 is passed over and a
  // second giving 590 is kept. When no option fits, the last one stays applied and the area
  // scrolls.
  void ajustar() {
    const int ancho = area_->width();
    const int alto = area_->height();
    for (const auto& aplicar : opciones_) {
      aplicar();
      contenido_->layout()->invalidate();
      if (contenido_->heightForWidth(ancho) <= alto) return;
    }
  }

  QScrollArea* area_;
  QWidget* contenido_;
  std::vector<std::function<void()>> opciones_;
};

// The brand pane's paddings, around its column and inside the explanatory panel.
void ajustar_marca(QScrollArea* area, QWidget* contenido, Caja* panel) {
  // The column's margin is applied on all four sides; the panel value is the explanatory panel's
  // inner padding.
  struct Rellenos {
    int columna;
    int panel;
  };
  std::vector<std::function<void()>> opciones;
  // Three steps, 60/30 to 40/24 to 30/20. The first repeats the margins and padding that
  // panel_marca builds with, so a pane that fits shows unchanged.
  for (const Rellenos r : {Rellenos{60, 30}, Rellenos{40, 24}, Rellenos{30, 20}}) {
    opciones.emplace_back([contenido, panel, r] {
      contenido->layout()->setContentsMargins(r.columna, r.columna, r.columna, r.columna);
      panel->relleno(r.panel);
      // The panel's size hint changes with its padding; this tells the layout before the height is
      // measured.
      panel->updateGeometry();
    });
  }
  // No pointer is kept: the area owns the object as its Qt parent.
  new AjusteAlto(area, contenido, std::move(opciones));
}

QWidget* panel_marca(const DisenoBienvenida& d) {
  auto* pane = new Caja;
  pane->setObjectName(QStringLiteral("panel_marca"));
  pane->fondo(BG_ROOT).degradado(QColor(0x1e, 0x3a, 0x8a), QColor(0x0e, 0xa5, 0xe9));
  auto* contenido = new QWidget;
  // These margins equal the first option's, which is the look whenever the pane is tall enough.
  auto* col = columna(contenido, 0, QMargins(60, 60, 60, 60));
  col->setAlignment(Qt::AlignLeft);

  auto* logo = new QWidget;
  auto* r = fila(logo, 10);
  r->addWidget(new Icono(QStringLiteral("SHIELD"), 28, WHITE));
  r->addWidget(texto(QStringLiteral("VELQUIN"), 20, WHITE, QFont::Black, 1));
  r->addStretch(1);
  col->addWidget(logo);

  // This stretch and the one after the panel split the free height, so the logo stays at the top
  // and the headline-to-panel group is centred below it.
  col->addStretch(1);
  auto* titular = new Parrafo(d.titular, fuente(38, QFont::Black), WHITE, 2000, 1.1);
  titular->setObjectName(QStringLiteral("titular"));
  col->addWidget(titular);
  col->addWidget(hueco(10));
  col->addWidget(new Parrafo(d.texto_marca, fuente(16), d.color_texto_marca, 500));
  col->addWidget(hueco(30));

  auto* panel = new Caja;
  panel->setObjectName(QStringLiteral("panel_explicativo"));
  panel->fondo(d.fondo_panel).borde(1, d.borde_panel).radio(16).relleno(30);
  // The inner heading's 490 is this 550 less twice the starting padding of 30.
  panel->setMaximumWidth(550);
  auto* p = columna(panel, 10);
  p->addWidget(new Parrafo(QStringLiteral("¿Cómo vas a enviar archivos con Velquin?"),
                           fuente(18, QFont::Bold), WHITE, 490));
  p->addWidget(hueco(15));
  p->addWidget(PasoExplicativo(
      QStringLiteral("LOCK_OUTLINE"), QStringLiteral("1. Blíndalos aquí"),
      QStringLiteral("Usa esta aplicación de escritorio para encriptar tus archivos antes de que "
                     "toquen internet."),
      d.estilo_pasos));
  p->addWidget(hueco(5));
  p->addWidget(PasoExplicativo(
      QStringLiteral("SHARE_OUTLINED"), QStringLiteral("2. Comparte la llave"),
      QStringLiteral("Velquin te dará un enlace y una llave privada. Pásaselos a tu contacto por "
                     "un chat seguro."),
      d.estilo_pasos));
  p->addWidget(hueco(5));
  p->addWidget(PasoExplicativo(
      QStringLiteral("WEB_ASSET"), QStringLiteral("3. El receptor lo abre en la Web"),
      QStringLiteral("Tu contacto no necesita instalar nada. Abre el enlace en la web, pone la "
                     "llave y lo descarga."),
      d.estilo_pasos));
  col->addWidget(panel);
  col->addStretch(1);

  QScrollArea* area = desplazable(contenido);
  // The fitting is installed only after the panel exists, because every option closure writes to
  // it.
  ajustar_marca(area, contenido, panel);
  columna(pane)->addWidget(area);
  return pane;
}

// One option of the form pane's room; a divider or gap is never higher than the screen set it.
struct Holgura {
  int lado;           // the column's side margins
  int vertical;       // its top and bottom margins
  int divisor;        // the dividers' height, at most
  int hueco;          // the gaps before the fields, the button and the foot, at most
  int espaciado;      // between the lines of the form block
  int relleno_icono;  // inside the icon's tile
};
// Used with std::min, this cap always leaves the screen's own value in place.
constexpr int kSinTope = std::numeric_limits<int>::max();
// Four rows, roomiest first. The first two keep every size the screen set and only shrink the
// vertical margins from 40 to 32. A screen divider of 40 becomes 40, 40, 20 and then 12 through
// the rows.
constexpr Holgura kHolguras[] = {
    {50, 40, kSinTope, kSinTope, 5, 15},  // the screen's own sizes
    {50, 32, kSinTope, kSinTope, 5, 15},
    {40, 24, 20, 10, 4, 12},
    {32, 16, 12, 6, 2, 10},
};

QWidget* panel_formulario(const DisenoBienvenida& d) {
  auto* pane = new Caja;
  pane->setObjectName(QStringLiteral("panel_formulario"));
  pane->fondo(BG_PANEL);
  auto* contenido = new QWidget;
  // The same margins as the first row of kHolguras.
  auto* col = columna(contenido, 0, QMargins(50, 40, 50, 40));

  // Top line
  auto* arriba = new QWidget;
  auto* r = fila(arriba, 10);
  r->addWidget(texto(QStringLiteral("TU ESPACIO SEGURO"), 11, TEXT_MUTED, QFont::Black, 2));
  r->addStretch(1);
  auto* estado = new QWidget;
  auto* e = fila(estado, 10);
  e->addWidget(new Icono(QStringLiteral("CIRCLE"), 10, material::GREEN_400), 0, Qt::AlignVCenter);
  e->addWidget(texto(QStringLiteral("Sistema en línea"), 10, TEXT_MUTED, QFont::Bold));
  r->addWidget(estado);
  col->addWidget(arriba);

  // Divider
  QWidget* divisor_superior = divisor(d.alto_divisor_superior, BORDER_COLOR);
  col->addWidget(divisor_superior);
  // This stretch and the one after the block centre the form block between the top line and the
  // bottom block.
  col->addStretch(1);

  // The form block, centred in the remaining height
  auto* bloque = new QWidget;
  bloque->setObjectName(QStringLiteral("bloque_formulario"));
  auto* f = columna(bloque, 5);
  // Every form control goes in at stretch 0, centred horizontally in the block's column.
  auto centrado = [f](QWidget* w) { f->addWidget(w, 0, Qt::AlignHCenter); };

  auto* tile_caja = new QWidget;
  auto* tile = new Caja;
  tile->fondo(con_opacidad(ACCENT, 0.1)).radio(d.radio_icono_formulario).relleno(15);
  fila(tile)->addWidget(new Icono(d.icono_formulario, 40, ACCENT));
  // The gap under the icon is the wrapper's bottom margin rather than a layout gap, so the fitting
  // can shrink it through tile_caja's layout.
  fila(tile_caja, 0, QMargins(0, 0, 0, d.margen_icono_formulario))->addWidget(tile);
  centrado(tile_caja);
  centrado(texto(d.titulo, 26, WHITE, QFont::Black));
  auto* sub = new Parrafo(d.subtitulo, fuente(14), TEXT_MUTED, 2000);
  sub->set_alineacion(Qt::AlignHCenter);
  centrado(sub);
  // Both gaps are kept by pointer, for the fitting to cap.
  QWidget* hueco_campos = hueco(d.espacio_antes_campos);
  f->addWidget(hueco_campos);
  for (QWidget* campo : d.campos) centrado(campo);
  // The optional widgets are skipped when null, so a screen can leave out the extra line, the
  // button, the ring or the link.
  if (d.linea_extra) centrado(d.linea_extra);
  QWidget* hueco_boton = hueco(d.espacio_antes_boton);
  f->addWidget(hueco_boton);
  if (d.boton) centrado(d.boton);
  f->addWidget(hueco(5));
  if (d.anillo) {
    // Its room is kept while it is hidden: the form does not move, nor outgrow the pane, when
    // a call starts.
    QSizePolicy politica = d.anillo->sizePolicy();
    politica.setRetainSizeWhenHidden(true);
    d.anillo->setSizePolicy(politica);
    centrado(d.anillo);
  }
  col->addWidget(bloque);
  col->addStretch(1);

  // Bottom block
  auto* abajo = new QWidget;
  auto* b = columna(abajo, 0);
  QWidget* divisor_inferior = divisor(d.alto_divisor_inferior, BORDER_COLOR);
  b->addWidget(divisor_inferior);
  auto* pregunta = new QWidget;
  auto* pr = fila(pregunta, 5);
  pr->addStretch(1);
  // Wraps rather than pushing the pane wider than a small window allows.
  auto* prompt = new Parrafo(d.pregunta, fuente(13), TEXT_MUTED, 400);
  prompt->set_alineacion(Qt::AlignRight);
  pr->addWidget(prompt, 0, Qt::AlignVCenter);
  if (d.enlace) pr->addWidget(d.enlace);
  // Stretches on both sides centre the prompt and its link as one pair.
  pr->addStretch(1);
  b->addWidget(pregunta);
  // Kept by pointer: the fitting caps it at 10, 10, 10 and then 6.
  QWidget* hueco_pie = hueco(10);
  b->addWidget(hueco_pie);
  b->addWidget(texto(QStringLiteral("Velquin"), 11, con_opacidad(WHITE, 0.3)), 0, Qt::AlignHCenter);
  col->addWidget(abajo);

  QScrollArea* area = desplazable(contenido);
  std::vector<std::function<void()>> opciones;
  for (const Holgura& h : kHolguras) {
    // The screen's sizes are copied into each closure when the screen is built. The closures read
    // no member of d later, and only the row h and the widget pointers come in through the default
    // copy capture.
    opciones.emplace_back([=, sup = d.alto_divisor_superior, inf = d.alto_divisor_inferior,
                           campos = d.espacio_antes_campos, boton = d.espacio_antes_boton,
                           icono = d.margen_icono_formulario] {
      col->setContentsMargins(h.lado, h.vertical, h.lado, h.vertical);
      // The screen's value and the row's cap meet here: 40 under a cap of 20 gives 20, and under
      // kSinTope stays 40.
      divisor_superior->setFixedHeight(std::min(sup, h.divisor));
      divisor_inferior->setFixedHeight(std::min(inf, h.divisor));
      hueco_campos->setFixedHeight(std::min(campos, h.hueco));
      hueco_boton->setFixedHeight(std::min(boton, h.hueco));
      hueco_pie->setFixedHeight(std::min(10, h.hueco));
      f->setSpacing(h.espaciado);
      tile->relleno(h.relleno_icono);
      tile_caja->layout()->setContentsMargins(0, 0, 0, std::min(icono, h.hueco));
      tile->updateGeometry();
      // Padding and margin changes alter size hints; both widgets ask for a new layout pass before
      // AjusteAlto measures.
      bloque->updateGeometry();
    });
  }
  new AjusteAlto(area, contenido, std::move(opciones));
  columna(pane)->addWidget(area);
  return pane;
}

}  // namespace

QWidget* PantallaBienvenida(const DisenoBienvenida& d) {
  auto* raiz = new Caja;
  raiz->fondo(BG_PANEL);
  auto* r = fila(raiz, 0);
  QWidget* marca = panel_marca(d);
  QWidget* form = panel_formulario(d);
  // Shares of 5 : 4; the panes' own minimum widths must not decide the split.
  marca->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // With the Ignored horizontal policy, the row splits the width by stretch alone: a window 900
  // wide gives the brand pane 500 and the form 400.
  form->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  r->addWidget(marca, 5);
  r->addWidget(form, 4);
  return raiz;
}

// Only the width varies between callers; the colours and the radius of 12 are fixed from the
// palette.
OpcionesCampo campo_bienvenida(int ancho) {
  OpcionesCampo campo;
  campo.ancho = ancho;
  campo.radio = 12;
  campo.relleno = bienvenida::BG_ROOT;
  campo.borde = bienvenida::BORDER_COLOR;
  campo.borde_foco = bienvenida::ACCENT;
  campo.cursor = bienvenida::ACCENT;
  campo.color_texto = material::WHITE;
  return campo;
}

}  // namespace velquin::views
