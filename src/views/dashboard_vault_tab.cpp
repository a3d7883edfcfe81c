// Vault tab: the local history of sends as a table, the wipe button, and the refresh that also
// writes the home tab's two live figures.

#include "controllers/app_controller.h"
#include "kit/boton.h"
#include "kit/caja.h"
#include "kit/disposicion.h"
#include "kit/estilo_barras.h"
#include "kit/fuentes.h"
#include "kit/icono.h"
#include "kit/separador_filas.h"
#include "kit/tema.h"
#include "kit/texto.h"
#include "views/dashboard_figures.h"
#include "views/dashboard_palette.h"
#include "views/dashboard_tabs.h"
#include "views/dashboard_vault_detalle.h"
#include "views/main_window.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <exception>

namespace velquin::views::dashboard {

namespace {

using namespace material;

QTableWidget* tabla_vacia() {
  auto* tabla = new QTableWidget(0, 3);
  tabla->setObjectName(QStringLiteral("tabla_historial"));
  tabla->setHorizontalHeaderLabels({QStringLiteral("NOMBRE DEL ARCHIVO ORIGINAL"),
                                    QStringLiteral("ID PÚBLICO (NUBE)"),
                                    QStringLiteral("FECHA DE ENVÍO")});
  tabla->verticalHeader()->hide();
  tabla->verticalHeader()->setDefaultSectionSize(48);
  auto* cabecera = tabla->horizontalHeader();
  cabecera->setFixedHeight(56);
  cabecera->setSectionResizeMode(QHeaderView::Stretch);
  cabecera->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  cabecera->setHighlightSections(false);
  cabecera->setSectionsClickable(false);
  cabecera->setFont(fuente(11, QFont::Bold));
  tabla->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // One entry is selected at a time, for the detail strip below (keyboard too).
  tabla->setSelectionMode(QAbstractItemView::SingleSelection);
  tabla->setSelectionBehavior(QAbstractItemView::SelectRows);
  tabla->setFocusPolicy(Qt::StrongFocus);
  tabla->setTabKeyNavigation(false);  // arrows move between rows; Tab goes on to the strip
  tabla->setShowGrid(false);
  tabla->setWordWrap(false);
  tabla->setIconSize(QSize(14, 14));
  tabla->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tabla->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The card's column scrolls, not the table: the table is as tall as its rows.
  tabla->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  tabla->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  tabla->setStyleSheet(
      QStringLiteral("QTableWidget { background: transparent; border: 1px solid %1;"
                     " border-radius: 15px; }"
                     "QTableWidget::item { border: none; padding: 0 16px; }"
                     "QTableWidget::item:selected { background: %4; color: white; }"
                     "QHeaderView { background: transparent; }"
                     "QHeaderView::section { background: %2; color: %3; border: none;"
                     " border-bottom: 1px solid %1; padding: 0 16px; }"
                     "QHeaderView::section:first { border-top-left-radius: 15px; }"
                     "QHeaderView::section:last { border-top-right-radius: 15px; }")
          .arg(css(BORDER_COLOR), css(con_opacidad(WHITE, 0.05)), css(TEXT_MUTED),
               css(con_opacidad(ACCENT, 0.3))));
  fondo_transparente(tabla);
  // Lines between rows only: one under the last row would cut the rounded corners.
  tabla->setItemDelegate(new SeparadorFilas(BORDER_COLOR, tabla));
  return tabla;
}

void agregar_fila(QTableWidget* tabla, const EntradaHistorial& e) {
  const int fila = tabla->rowCount();
  tabla->insertRow(fila);

  auto* nombre = new QTableWidgetItem(QString::fromStdString(e.nombre_archivo));
  nombre->setFont(fuente(14, QFont::Bold));
  nombre->setForeground(WHITE);
  tabla->setItem(fila, 0, nombre);

  auto* id = new QTableWidgetItem(id_corto(QString::fromStdString(e.id)));
  id->setIcon(QIcon(pixmap_icono(QStringLiteral("CLOUD_DONE_OUTLINED"), 14, ACCENT_GLOW)));
  id->setFont(fuente(14));
  id->setForeground(ACCENT_GLOW);
  id->setData(Qt::UserRole, QString::fromStdString(e.id));
  // The whole ID is what the history is for: shown on hover, copied with a double click.
  const QString ayuda =
      QStringLiteral("%1\nDoble clic para copiar el ID").arg(QString::fromStdString(e.id));
  id->setToolTip(ayuda);
  nombre->setToolTip(ayuda);
  tabla->setItem(fila, 1, id);

  auto* fecha = new QTableWidgetItem(QString::fromStdString(e.fecha));
  fecha->setToolTip(ayuda);
  fecha->setFont(fuente(12));
  fecha->setForeground(TEXT_MUTED);
  tabla->setItem(fila, 2, fecha);
}

// The whole ID of the selected row, or nothing.
QString id_de_la_seleccion(const QTableWidget* tabla) {
  const QModelIndexList filas = tabla->selectionModel()->selectedRows(1);
  if (filas.isEmpty()) return {};
  const QTableWidgetItem* id = tabla->item(filas.first().row(), 1);
  return id ? id->data(Qt::UserRole).toString() : QString();
}

void seleccionar_id(QTableWidget* tabla, const QString& id) {
  if (id.isEmpty()) return;
  for (int fila = 0; fila < tabla->rowCount(); ++fila) {
    const QTableWidgetItem* item = tabla->item(fila, 1);
    if (item && item->data(Qt::UserRole).toString() == id) {
      tabla->selectRow(fila);
      return;
    }
  }
}

// What the vault is for, above the table.
Caja* banner_explicativo() {
  auto* banner = new Caja;
  banner->setObjectName(QStringLiteral("banner_explicativo"));
  banner->fondo(con_opacidad(ACCENT, 0.1))
      .borde(1, con_opacidad(ACCENT, 0.3))
      .radio(16)
      .relleno(25);
  auto* lb = fila(banner, 10);
  lb->addWidget(new Icono(QStringLiteral("INFO_OUTLINE"), 32, ACCENT_GLOW), 0, Qt::AlignTop);
  auto* textos = new QWidget;
  auto* lt = columna(textos, 4);
  lt->addWidget(texto(QStringLiteral("¿Para qué sirve tu Bóveda Local?"), 16, WHITE, QFont::Bold));
  lt->addWidget(new Parrafo(
      QStringLiteral(
          "Es tu historial privado. Velquin NO guarda las llaves maestras por seguridad "
          "(Zero-Knowledge). Aquí puedes consultar qué ID corresponde a cada archivo que "
          "enviaste. Si pulsas 'Vaciar Bóveda', destruirás este historial garantizando "
          "que no quede rastro en tu ordenador (Anti-forense)."),
      fuente(13), WHITE70, 800));
  textos->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Never wider than its text, so the text's height is asked for the width it gets.
  textos->setMaximumWidth(800);
  // The text takes the free width up to its own 800; only what is left beyond that goes to
  // the trailing space.
  lb->addWidget(textos, 1, Qt::AlignTop);
  lb->addStretch(0);
  return banner;
}

}  // namespace

QWidget* construir_boveda(Panel& panel) {
  auto* col = new QWidget;
  col->setObjectName(QStringLiteral("columna_boveda"));
  auto* l = columna(col);

  // Title and wipe button.
  auto* cabecera = new QWidget;
  auto* lcab = fila(cabecera, 10);
  auto* titulos = new QWidget;
  auto* lti = columna(titulos, 4);
  lti->addWidget(texto(QStringLiteral("Mi Bóveda"), 28, WHITE, QFont::Black));
  lti->addWidget(texto(QStringLiteral("Auditoría local de privacidad."), 14, TEXT_MUTED));
  lcab->addWidget(titulos, 1, Qt::AlignVCenter);
  auto* boton_vaciar = boton_relleno(QStringLiteral("Vaciar Bóveda (Anti-Forense)"),
                                     QStringLiteral("DELETE_FOREVER"), RED_700, WHITE);
  boton_vaciar->setObjectName(QStringLiteral("boton_vaciar_boveda"));
  lcab->addWidget(boton_vaciar, 0, Qt::AlignVCenter);
  l->addWidget(cabecera);
  l->addSpacing(20);

  l->addWidget(banner_explicativo());
  l->addSpacing(10);

  // Table card: only its inner column scrolls.
  auto* tarjeta = new Caja;
  tarjeta->setObjectName(QStringLiteral("tarjeta_tabla"));
  tarjeta->fondo(BG_CARD).relleno(25).radio(24).borde(1, BORDER_COLOR);
  auto* ltar = columna(tarjeta);
  auto* interior = new QWidget;
  auto* li = columna(interior, 10);
  li->setAlignment(Qt::AlignTop);

  auto* estado_vacio = new Caja;
  estado_vacio->setObjectName(QStringLiteral("estado_vacio"));
  // Padding 60 all round; above and below it gives way in a short card, so the empty state
  // never needs the scrollbar.
  estado_vacio->relleno(QMargins(60, 0, 60, 0));
  auto* le = columna(estado_vacio, 10);
  le->setAlignment(Qt::AlignCenter);
  auto relleno_flexible = [] {
    // 50 + the column's spacing of 10.
    return new QSpacerItem(0, 50, QSizePolicy::Minimum, QSizePolicy::Preferred);
  };
  le->addSpacerItem(relleno_flexible());
  le->addWidget(new Icono(QStringLiteral("INVENTORY_2_OUTLINED"), 60, WHITE24), 0,
                Qt::AlignHCenter);
  le->addWidget(texto(QStringLiteral("Tu Bóveda está vacía"), 18, WHITE54, QFont::Bold), 0,
                Qt::AlignHCenter);
  le->addWidget(texto(QStringLiteral("Los archivos que blindes aparecerán aquí como registro."), 13,
                      TEXT_MUTED),
                0, Qt::AlignHCenter);
  le->addSpacerItem(relleno_flexible());
  estado_vacio->hide();
  li->addWidget(estado_vacio);

  auto* tabla_historial = tabla_vacia();
  li->addWidget(tabla_historial);
  QScrollArea* scroll = desplazable(interior, true);
  scroll->setObjectName(QStringLiteral("tabla_scroll"));
  // As wide as the card and as tall as it leaves, whatever the table asks for.
  scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  fondo_transparente(scroll);
  // The scrollbar lies over the column's right edge: while it shows, that edge stays free so
  // it never covers the table's border.
  QObject::connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, interior,
                   [li](int minimo, int maximo) {
                     li->setContentsMargins(0, 0, maximo > minimo ? EstiloBarras::kGrosor : 0, 0);
                   });
  ltar->addWidget(scroll);
  auto* detalle = new DetalleBoveda(panel, tabla_historial);
  ltar->addSpacing(10);
  ltar->addWidget(detalle);
  l->addWidget(tarjeta, 1);

  Panel* p = &panel;
  panel.sincronizar_datos_reales = [p, tabla_historial, estado_vacio, detalle] {
    // Newest first; a failure to read goes to the caller.
    const std::vector<EntradaHistorial> historial = p->controlador->obtener_boveda();
    // The entry selected before stays selected when it is still listed (a keyboard user keeps
    // their place in the list).
    const QString seleccionado = id_de_la_seleccion(tabla_historial);
    tabla_historial->setRowCount(0);
    if (historial.empty()) {
      tabla_historial->hide();
      estado_vacio->show();
    } else {
      tabla_historial->show();
      estado_vacio->hide();
      for (const auto& e : historial) agregar_fila(tabla_historial, e);
    }
    detalle->setVisible(!historial.empty());
    std::vector<std::string> ids;
    for (const auto& e : historial) ids.push_back(e.id);
    detalle->cargar(ids);
    seleccionar_id(tabla_historial, seleccionado);
    tabla_historial->updateGeometry();
    p->txt_archivos_protegidos->setText(QString::number(historial.size()));
    // The file system of the working directory, as an unprivileged user sees it.
    p->txt_espacio_libre->setText(texto_espacio_libre(espacio_libre_bytes(QStringLiteral("."))));
    try {
      p->refrescar();
    } catch (...) {
    }
  };

  // A double click anywhere on a row copies that row's whole ID.
  QObject::connect(tabla_historial, &QTableWidget::cellDoubleClicked, tabla_historial,
                   [p, tabla_historial](int fila_pulsada, int) {
                     const QTableWidgetItem* id = tabla_historial->item(fila_pulsada, 1);
                     if (!id) return;
                     QGuiApplication::clipboard()->setText(id->data(Qt::UserRole).toString());
                     p->page.notificar(QStringLiteral("ID copiado al portapapeles"), ACCENT);
                     p->refrescar();
                   });

  QObject::connect(boton_vaciar, &QAbstractButton::clicked, boton_vaciar, [p] {
    const bool vaciada = p->controlador->vaciar_boveda();
    try {
      p->sincronizar_datos_reales();
    } catch (const std::exception& e) {
      p->page.notificar(QStringLiteral("No se ha podido leer el historial local: %1").arg(e.what()),
                        RED);
      return;
    }
    if (vaciada) {
      p->page.notificar(QStringLiteral("Historial local destruido. Rastro eliminado."), RED);
    } else {
      p->page.notificar(
          QStringLiteral("No se ha podido vaciar el historial local. Vuelve a intentarlo."), RED);
    }
    p->refrescar();
  });

  return col;
}

}  // namespace velquin::views::dashboard
