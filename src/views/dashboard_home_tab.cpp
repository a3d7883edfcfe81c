// Home tab: welcome banner with the way to the transfer tab, the two live figures and the guide.

#include "controllers/app_controller.h"
#include "kit/boton.h"
#include "kit/caja.h"
#include "kit/disposicion.h"
#include "kit/fuentes.h"
#include "kit/icono.h"
#include "kit/tema.h"
#include "kit/texto.h"
#include "views/dashboard_palette.h"
#include "views/dashboard_tabs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velquin::views::dashboard {

namespace {

using namespace material;

// The common card style shared by the metric cards and the guide card.
Caja* tarjeta() {
  auto* c = new Caja;
  c->fondo(BG_CARD).relleno(25).radio(20).borde(1, BORDER_COLOR);
  return c;
}

// A share of its row's width, whatever its content would prefer.
void reparto(QWidget* w) {
  // With the horizontal policy Ignored, the layout splits width by stretch factors alone, so the 2
  // and 1 factors below really give two thirds and one third; the vertical policy is kept.
  w->setSizePolicy(QSizePolicy::Ignored, w->sizePolicy().verticalPolicy());
}

// One metric card: icon, caption and the live figure.
Caja* tarjeta_metrica(const QString& icono, const QColor& color, const QString& leyenda,
                      QLabel* cifra) {
  // The figure label comes from the caller, which keeps it in the panel to update later.
  auto* c = tarjeta();
  auto* l = columna(c, 10);
  l->addWidget(new Icono(icono, 30, color));
  l->addWidget(texto(leyenda, 12, TEXT_MUTED));
  l->addWidget(cifra);
  l->addStretch(1);
  reparto(c);
  return c;
}

}  // namespace

// One step of the guide: a numbered badge beside a title and a description.
QWidget* TutorialStep(const QString& numero, const QString& titulo, const QString& desc) {
  auto* paso = new QWidget;
  // Both the step and its description get object names derived from the badge number.
  paso->setObjectName(QStringLiteral("paso_") + numero);
  auto* l = fila(paso, 10);

  auto* insignia = new Caja;
  insignia->fondo(con_opacidad(ACCENT, 0.1)).radio(8);
  // The fixed 30×30 badge keeps its number centred however wide the digit is.
  insignia->setFixedSize(30, 30);
  columna(insignia)->addWidget(texto(numero, 14, ACCENT, QFont::Black), 0, Qt::AlignCenter);
  l->addWidget(insignia, 0, Qt::AlignTop);

  auto* textos = new QWidget;
  auto* lt = columna(textos, 2);
  lt->addWidget(texto(titulo, 14, WHITE, QFont::Bold));
  // A paragraph wrapped to 320 pixels, unlike the single-line title above it.
  auto* d = new Parrafo(desc, fuente(12), TEXT_MUTED, 320);
  d->setObjectName(QStringLiteral("paso_") + numero + QStringLiteral("_desc"));
  lt->addWidget(d);
  l->addWidget(textos, 1, Qt::AlignTop);
  return paso;
}

// Builds the home tab and stores its two live figure labels in the panel, whose code updates them
// later; the guide's second step reads the web address from the panel's controller, so that
// controller must exist before this runs.
QWidget* construir_inicio(Panel& panel) {
  auto* col = new QWidget;
  col->setObjectName(QStringLiteral("columna_inicio"));
  auto* l = columna(col);

  // Welcome banner.
  auto* banner = new Caja;
  banner->setObjectName(QStringLiteral("banner_bienvenida"));
  // A gradient from ACCENT_GLOW to ACCENT over an ACCENT base.
  banner->fondo(ACCENT).degradado(ACCENT_GLOW, ACCENT).radio(24).relleno(40);
  auto* lb = fila(banner);
  auto* saludo = new QWidget;
  auto* ls = columna(saludo, 10);
  ls->addWidget(texto(QStringLiteral("Bienvenido a Velquin Workspace"), 28, WHITE, QFont::Black));
  ls->addWidget(
      texto(QStringLiteral("Tu suite de privacidad y cifrado Zero-Knowledge."), 14, WHITE70));
  ls->addSpacing(10);
  auto* cta = boton_relleno(QStringLiteral("Blindar mi primer archivo"), QStringLiteral("SHIELD"),
                            WHITE, BLACK);
  cta->setObjectName(QStringLiteral("boton_blindar_primero"));
  cta->radio(10).superposicion(con_opacidad(BLACK, 0.06));
  Panel* p = &panel;
  // The connection's context is the button, so the call stops when the button goes.
  QObject::connect(cta, &QAbstractButton::clicked, cta, [p] { p->ir_a_transferencia(); });
  ls->addWidget(cta, 0, Qt::AlignLeft);
  lb->addWidget(saludo, 1, Qt::AlignVCenter);
  lb->addWidget(new Icono(QStringLiteral("VERIFIED_USER"), 100, WHITE24), 0, Qt::AlignVCenter);
  l->addWidget(banner);
  l->addSpacing(30);

  // The figures and the guide, two thirds and one third of the width.
  auto* fila_inferior = new QWidget;
  auto* lf = fila(fila_inferior, 30);

  auto* metricas = new QWidget;
  metricas->setObjectName(QStringLiteral("columna_metricas"));
  auto* lm = columna(metricas, 10);
  lm->addWidget(texto(QStringLiteral("Métricas de Seguridad"), 18, WHITE, QFont::Bold));
  auto* tarjetas = new QWidget;
  auto* lt = fila(tarjetas, 10);
  // The placeholder text stays until the panel writes real figures.
  panel.txt_espacio_libre = texto(QStringLiteral("0 GB"), 24, WHITE, QFont::Black);
  panel.txt_espacio_libre->setObjectName(QStringLiteral("txt_espacio_libre"));
  panel.txt_archivos_protegidos = texto(QStringLiteral("0"), 24, WHITE, QFont::Black);
  panel.txt_archivos_protegidos->setObjectName(QStringLiteral("txt_archivos_protegidos"));
  // Equal stretch, so the two metric cards split the metrics column evenly.
  lt->addWidget(tarjeta_metrica(QStringLiteral("STORAGE"), ACCENT_GLOW,
                                QStringLiteral("Espacio Libre PC"), panel.txt_espacio_libre),
                1);
  lt->addWidget(
      tarjeta_metrica(QStringLiteral("SHIELD"), ACCENT, QStringLiteral("Archivos Protegidos"),
                      panel.txt_archivos_protegidos),
      1);
  // As tall as their content; the guide beside them may be taller.
  lm->addWidget(tarjetas);
  // The trailing stretch keeps the cards at their natural height when the guide beside them is
  // taller.
  lm->addStretch(1);
  reparto(metricas);
  // The stretch of 2 here against 1 for the guide gives the two-thirds split.
  lf->addWidget(metricas, 2);

  auto* guia = new QWidget;
  guia->setObjectName(QStringLiteral("columna_guia"));
  auto* lg = columna(guia, 10);
  lg->addWidget(texto(QStringLiteral("¿Cómo funciona Velquin?"), 18, WHITE, QFont::Bold));
  auto* tarjeta_guia = tarjeta();
  tarjeta_guia->setObjectName(QStringLiteral("tarjeta_guia"));
  auto* lpasos = columna(tarjeta_guia, 20);
  lpasos->addWidget(TutorialStep(QStringLiteral("1"), QStringLiteral("Blindaje Local"),
                                 QStringLiteral("Tu PC lo encripta en Kordane.")));
  // The address is filled in from the controller at build time, so a later change is not shown.
  lpasos->addWidget(
      TutorialStep(QStringLiteral("2"), QStringLiteral("Dile a tu contacto"),
                   QStringLiteral("Que entre en %1")
                       .arg(QString::fromStdString(panel.controlador->direccion_web()))));
  lpasos->addWidget(TutorialStep(QStringLiteral("3"), QStringLiteral("Pásale la Llave"),
                                 QStringLiteral("Le pedirá el ID y la Llave para abrirlo.")));
  lpasos->addStretch(1);
  // The guide card takes all the extra height of its column.
  lg->addWidget(tarjeta_guia, 1);
  reparto(guia);
  lf->addWidget(guia, 1);

  l->addWidget(fila_inferior);
  return col;
}

}  // namespace velquin::views::dashboard
