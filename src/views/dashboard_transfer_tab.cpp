// Transfer tab: pick one file, check its size, choose a lifetime, seal and send it on a worker,
// then show the ID, the key and the address with their copy buttons and the audit dialog. This
// file builds the controls; EstadoTransferencia keeps the state and does what they ask.

#include "controllers/app_controller.h"
#include "kit/anillo_progreso.h"
#include "kit/boton.h"
#include "kit/caja.h"
#include "kit/campo_texto.h"
#include "kit/disposicion.h"
#include "kit/fila_adaptable.h"
#include "kit/foco.h"
#include "kit/fuentes.h"
#include "kit/icono.h"
#include "kit/lista_desplegable.h"
#include "kit/nombre_archivo.h"
#include "kit/selector_archivos.h"
#include "kit/tema.h"
#include "kit/texto.h"
#include "views/dashboard_audit_dialog.h"
#include "views/dashboard_enlaces.h"
#include "views/dashboard_figures.h"
#include "views/dashboard_palette.h"
#include "views/dashboard_resumen_envio.h"
#include "views/dashboard_tabs.h"
#include "views/dashboard_transfer_arrastre.h"
#include "views/dashboard_transfer_estado.h"
#include "views/dashboard_transfer_fallo.h"
#include "views/main_window.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QVBoxLayout>

namespace velquin::views::dashboard {

namespace {

using namespace material;

Caja* tarjeta_paso(const QString& nombre, const QColor& borde) {
  auto* c = new Caja;
  c->setObjectName(nombre);
  c->fondo(BG_CARD).relleno(35).radio(24).borde(1, borde);
  c->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return c;
}

QWidget* fila_centrada(QWidget* hijo, QWidget* otro = nullptr, int espaciado = 10) {
  auto* f = new QWidget;
  auto* l = fila(f, espaciado);
  l->addStretch(1);
  l->addWidget(hijo, 0, Qt::AlignVCenter);
  if (otro) l->addWidget(otro, 0, Qt::AlignVCenter);
  l->addStretch(1);
  return f;
}

// The buttons of the results panel, connected by the tab once its state exists.
struct BotonesResultado {
  Boton* copiar_id = nullptr;
  Boton* copiar_llave = nullptr;
  Boton* copiar_web = nullptr;
  Boton* prueba = nullptr;
  AccionesEnlace enlaces;
};

// The guide banner above the two step cards.
Caja* guia_de_envio(const QString& web_url) {
  auto* banner = new Caja;
  banner->setObjectName(QStringLiteral("banner_explicativo_transfer"));
  banner->fondo(con_opacidad(ACCENT, 0.1))
      .borde(1, con_opacidad(ACCENT, 0.3))
      .radio(16)
      .relleno(20);
  auto* lb = fila(banner, 10);
  auto* ayuda = new QWidget;
  fila(ayuda, 0, QMargins(0, 0, 10, 0))
      ->addWidget(new Icono(QStringLiteral("HELP_OUTLINE"), 28, ACCENT_GLOW));
  lb->addWidget(ayuda, 0, Qt::AlignTop);
  auto* guia = new QWidget;
  auto* lg = columna(guia, 4);
  lg->addWidget(texto(QStringLiteral("Guía rápida de envío seguro:"), 15, WHITE, QFont::Bold));
  for (const QString& linea :
       {QStringLiteral("1. Selecciona tu archivo confidencial y elige el tiempo de "
                       "autodestrucción (Ej: 24 Horas)."),
        QStringLiteral("2. Al pulsar 'Blindar', tu ordenador lo encriptará y te devolverá un ID "
                       "público y una Llave secreta."),
        QStringLiteral("3. Pásale a tu contacto el ID, la Llave y el enlace (%1). Ellos lo "
                       "desencriptarán allí.")
            .arg(web_url)}) {
    auto* p = new Parrafo(linea, fuente(13), WHITE70, 1000);
    p->setObjectName(QStringLiteral("guia_transfer_%1").arg(lg->count()));
    lg->addWidget(p);
  }
  guia->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lb->addWidget(guia, 1, Qt::AlignTop);
  return banner;
}

// The drop zone shown until a file is picked.
Caja* zona_para_soltar() {
  auto* zona = new Caja;
  zona->setObjectName(QStringLiteral("drop_zone"));
  zona->fondo(con_opacidad(BG_ROOT, 0.3)).borde(2, BORDER_GLOW).radio(24);
  // 190 rather than 220, so that the browse button below it is in view in the initial window.
  zona->setFixedHeight(190);
  auto* ldz = columna(zona, 10);
  ldz->setAlignment(Qt::AlignCenter);
  auto* tile = new Caja;
  tile->fondo(con_opacidad(ACCENT_GLOW, 0.1)).radio(45).relleno(20);
  auto* icon_status = new Icono(QStringLiteral("SHIELD_OUTLINED"), 50, ACCENT_GLOW);
  icon_status->setObjectName(QStringLiteral("icon_status"));
  columna(tile)->addWidget(icon_status);
  ldz->addWidget(tile, 0, Qt::AlignHCenter);
  auto* text_status =
      texto(QStringLiteral("Selecciona tu archivo confidencial"), 16, WHITE, QFont::Bold);
  text_status->setObjectName(QStringLiteral("text_status"));
  ldz->addWidget(text_status, 0, Qt::AlignHCenter);
  auto* subtext_status =
      texto(QStringLiteral("Máximo %1 GB por envío").arg(LIMITE_GB), 12, TEXT_MUTED);
  subtext_status->setObjectName(QStringLiteral("subtext_status"));
  ldz->addWidget(subtext_status, 0, Qt::AlignHCenter);
  return zona;
}

// The card of the file picked, hidden until a pick.
Caja* tarjeta_de_archivo(ControlesTransferencia& c) {
  auto* tarjeta = new Caja;
  tarjeta->setObjectName(QStringLiteral("tarjeta_archivo_vista"));
  tarjeta->fondo(con_opacidad(WHITE, 0.05))
      .radio(12)
      .relleno(15)
      .borde(1, con_opacidad(WHITE, 0.1));
  auto* lcard = fila(tarjeta, 10);
  auto* tile_archivo = new Caja;
  tile_archivo->fondo(con_opacidad(ACCENT, 0.2)).radio(8).relleno(10);
  c.icono_archivo = new Icono(QStringLiteral("INSERT_DRIVE_FILE_OUTLINED"), 30, WHITE);
  c.icono_archivo->setObjectName(QStringLiteral("icono_archivo"));
  columna(tile_archivo)->addWidget(c.icono_archivo);
  lcard->addWidget(tile_archivo, 0, Qt::AlignVCenter);
  auto* datos = new QWidget;
  auto* ldatos = columna(datos, 2);
  // One line; a long name loses its middle and keeps its extension.
  c.nombre_archivo = new EtiquetaNombreArchivo(fuente(14, QFont::Bold), WHITE);
  c.nombre_archivo->setObjectName(QStringLiteral("texto_nombre_archivo"));
  c.nombre_archivo->setMaximumWidth(250);
  c.peso_archivo = texto(QString(), 11, TEXT_MUTED);
  c.peso_archivo->setObjectName(QStringLiteral("texto_peso_archivo"));
  c.peso_archivo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The over-limit note may take a second line in a narrow card rather than be cut.
  c.peso_archivo->setWordWrap(true);
  ldatos->addWidget(c.nombre_archivo);
  ldatos->addWidget(c.peso_archivo);
  lcard->addWidget(datos, 1, Qt::AlignVCenter);
  c.icono_estado_archivo = new Icono(QStringLiteral("CHECK_CIRCLE"), 20, GREEN_400);
  c.icono_estado_archivo->setObjectName(QStringLiteral("icono_estado_archivo"));
  lcard->addWidget(c.icono_estado_archivo, 0, Qt::AlignVCenter);
  tarjeta->hide();
  return tarjeta;
}

// The first card: the file, by the dialog's button or dropped on the card.
Caja* paso_archivo(ControlesTransferencia& c, Boton*& boton_seleccionar) {
  auto* paso1 = tarjeta_paso(QStringLiteral("tarjeta_paso1"), BORDER_GLOW);
  auto* l1 = columna(paso1, 10);
  l1->addWidget(texto(QStringLiteral("Paso 1: Añadir Archivo"), 20, WHITE, QFont::Bold), 0,
                Qt::AlignHCenter);
  auto* sub1 = new Parrafo(QStringLiteral("Sube y blinda archivos confidenciales. Nada sale de tu "
                                          "dispositivo sin cifrar."),
                           fuente(13), TEXT_MUTED, 1000);
  sub1->set_alineacion(Qt::AlignHCenter);
  l1->addWidget(sub1);
  l1->addSpacing(20);
  c.zona_soltar = zona_para_soltar();
  l1->addWidget(c.zona_soltar);
  c.tarjeta_archivo = tarjeta_de_archivo(c);
  l1->addWidget(c.tarjeta_archivo);
  c.aviso_tarjeta = new AvisoTarjeta;
  l1->addWidget(c.aviso_tarjeta);
  l1->addSpacing(10);

  boton_seleccionar = boton_relleno(QStringLiteral("Examinar mi Equipo"),
                                    QStringLiteral("FOLDER_OPEN"), con_opacidad(WHITE, 0.1), WHITE);
  boton_seleccionar->setObjectName(QStringLiteral("boton_seleccionar"));
  l1->addWidget(fila_centrada(boton_seleccionar));
  l1->addStretch(1);
  return paso1;
}

// The lifetime and download-limit box of the second card.
Caja* caja_tiempo_de_vida(ControlesTransferencia& c) {
  auto* vida = new Caja;
  vida->setObjectName(QStringLiteral("caja_tiempo_vida"));
  vida->relleno(20).radio(16).borde(1, BORDER_COLOR).fondo(con_opacidad(BG_ROOT, 0.2));
  auto* lv = columna(vida, 10);
  auto* etiqueta_vida =
      texto(QStringLiteral("Tiempo de Vida (Autodestrucción)"), 13, WHITE, QFont::Bold);
  lv->addWidget(etiqueta_vida);
  // A row of the box's own layout, so that the label and the list are siblings: screen readers
  // on Linux name a list by the label whose buddy it is.
  auto* lfv = new QHBoxLayout;
  lfv->setContentsMargins(0, 0, 0, 0);
  lfv->setSpacing(10);
  lfv->addWidget(new Icono(QStringLiteral("TIMER_OUTLINED"), 24, ACCENT_GLOW), 0, Qt::AlignVCenter);
  auto* tiempo = new ListaDesplegable(TEXT_MUTED);
  tiempo->setObjectName(QStringLiteral("opciones_tiempo"));
  tiempo->setAccessibleName(QStringLiteral("Tiempo de Vida (Autodestrucción)"));
  tiempo->addItem(QStringLiteral("1 Hora"), QStringLiteral("1"));
  tiempo->addItem(QStringLiteral("24 Horas"), QStringLiteral("24"));
  tiempo->addItem(QStringLiteral("7 Días"), QStringLiteral("168"));
  tiempo->setCurrentIndex(1);
  tiempo->setFont(fuente(13));
  tiempo->setMaximumWidth(300);
  tiempo->setMinimumHeight(48);
  tiempo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  tiempo->setView(new QListView);
  tiempo->setStyleSheet(
      QStringLiteral("QComboBox { border: 1px solid %1; border-radius: 12px; padding: 0 14px;"
                     " color: white; background: transparent; }"
                     "QComboBox:focus { border-color: %2; }"
                     "QComboBox::drop-down { border: none; width: 32px; }"
                     "QComboBox::down-arrow { image: none; width: 0; }"
                     // The popup box (rounded like the list) is painted by the list itself.
                     "QComboBox QAbstractItemView { background: transparent; color: white;"
                     " selection-background-color: %3; border: none; outline: none; }"
                     "QComboBox QAbstractItemView::item { min-height: 36px; padding: 0 10px;"
                     " margin: 2px 4px; border-radius: 8px; }"
                     "QComboBox QAbstractItemView::item:selected { background: %3; }")
          .arg(css(BORDER_COLOR), css(ACCENT), css(con_opacidad(ACCENT, 0.4))));
  tiempo->estilo_desplegable(BG_CARD, BORDER_COLOR, 12);
  lfv->addWidget(tiempo, 1, Qt::AlignVCenter);
  lv->addLayout(lfv);
  etiqueta_vida->setBuddy(tiempo);
  c.opciones_tiempo = tiempo;
  c.opciones_descargas = lista_descargas(lv, tiempo);
  return vida;
}

// A read-only result field (the ID, or the key with its reveal toggle).
CampoTexto* campo_resultado(const QString& nombre, const QString& etiqueta, const QColor& color,
                            bool secreto) {
  OpcionesCampo op;
  op.etiqueta = etiqueta;
  op.ancho = 340;
  op.alto = 56;
  op.tamano_texto = 12;
  op.radio = 12;
  op.relleno = BG_ROOT;
  op.borde = BORDER_COLOR;
  op.borde_foco = ACCENT;
  op.cursor = ACCENT;
  op.color_texto = color;
  op.contrasena = secreto;
  auto* c = new CampoTexto(op);
  c->setObjectName(nombre);
  c->editor()->setReadOnly(true);
  c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return c;
}

Boton* boton_copiar(const QString& nombre, int tamano, const QColor& color, const QString& ayuda) {
  auto* b = boton_icono(QStringLiteral("COPY"), tamano, color, ayuda);
  b->setObjectName(nombre);
  return b;
}

// The width a result field needs for a whole package ID: the ID at text size 12, the editor's
// 2 + 2 and the field's 12 + 12 around it, and a little slack.
int ancho_campo_id() {
  return QFontMetrics(fuente(12))
             .horizontalAdvance(QStringLiteral("00000000-0000-4000-8000-000000000000")) +
         4 + 24 + 8;
}

// The field with its 36-wide copy button (spacing 4).
int ancho_fila_id() { return ancho_campo_id() + 4 + 36; }

// A result field and its copy button, centred side by side; in a panel too narrow for both,
// the button goes under the field.
QWidget* fila_resultado(QWidget* campo, QWidget* boton) {
  auto* f = new FilaAdaptable(ancho_fila_id(), 4);
  f->caja()->addStretch(1);
  f->caja()->addWidget(campo, 0, Qt::AlignCenter);
  f->caja()->addWidget(boton, 0, Qt::AlignCenter);
  f->caja()->addStretch(1);
  return f;
}

// The receiving page's address with its copy button.
Caja* caja_direccion(const QString& web_url, BotonesResultado& b) {
  auto* direccion = new Caja;
  direccion->setObjectName(QStringLiteral("caja_direccion"));
  direccion->fondo(con_opacidad(WHITE, 0.1)).radio(10).relleno(15);
  auto* ld = columna(direccion, 6);
  auto* dile = new Parrafo(QStringLiteral("Dile a tu contacto que abra esta web:"), fuente(12),
                           WHITE70, 1000);
  dile->set_alineacion(Qt::AlignHCenter);
  ld->addWidget(dile);
  auto* url = texto(web_url, 14, WHITE, QFont::Bold);
  url->setObjectName(QStringLiteral("texto_web_url"));
  url->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* fila_url = new QWidget;
  auto* lu = fila(fila_url, 6);
  lu->addStretch(1);
  lu->addWidget(new Icono(QStringLiteral("LANGUAGE"), 16, WHITE54), 0, Qt::AlignVCenter);
  lu->addWidget(url, 0, Qt::AlignVCenter);
  b.copiar_web = boton_copiar(QStringLiteral("boton_copiar_web"), 16, WHITE54,
                              QStringLiteral("Copiar enlace web"));
  lu->addWidget(b.copiar_web, 0, Qt::AlignVCenter);
  lu->addStretch(1);
  ld->addWidget(fila_url);
  return direccion;
}

// The results panel, hidden until a send has ended.
Caja* panel_de_resultados(Panel& panel, const QString& web_url, ControlesTransferencia& c,
                          BotonesResultado& b) {
  auto* resultados = new Caja;
  resultados->setObjectName(QStringLiteral("panel_resultados"));
  resultados->relleno(25)
      .radio(24)
      .fondo(con_opacidad(ACCENT, 0.05))
      .borde(1, con_opacidad(ACCENT, 0.3));
  auto* lr = columna(resultados, 10);
  lr->addWidget(texto(QStringLiteral("¡BLINDAJE COMPLETADO!"), 14, ACCENT_GLOW, QFont::Black), 0,
                Qt::AlignHCenter);

  c.texto_id = campo_resultado(QStringLiteral("texto_id"),
                               QStringLiteral("ID SEGUIMIENTO (Público)"), WHITE, false);
  b.copiar_id =
      boton_copiar(QStringLiteral("boton_copiar_id"), 20, ACCENT_GLOW, QStringLiteral("Copiar ID"));
  lr->addWidget(fila_resultado(c.texto_id, b.copiar_id));
  c.texto_llave = campo_resultado(QStringLiteral("texto_llave"),
                                  QStringLiteral("LLAVE MAESTRA (Privada)"), GREEN_400, true);
  b.copiar_llave = boton_copiar(QStringLiteral("boton_copiar_llave"), 20, ACCENT_GLOW,
                                QStringLiteral("Copiar Llave"));
  lr->addWidget(fila_resultado(c.texto_llave, b.copiar_llave));

  lr->addSpacing(10);
  lr->addWidget(caja_direccion(web_url, b));
  b.enlaces = construir_acciones_enlace();
  lr->addWidget(b.enlaces.fila);
  lr->addSpacing(10);

  b.prueba = boton_relleno(QStringLiteral("Auditoría: Ver Carga Cifrada"),
                           QStringLiteral("SHIELD_MOON"), con_opacidad(WHITE, 0.1), WHITE);
  b.prueba->setObjectName(QStringLiteral("boton_prueba_cifrado"));
  b.prueba->radio(10);
  lr->addWidget(b.prueba, 0, Qt::AlignHCenter);
  c.resumen = new ResumenEnvio(panel);
  lr->addWidget(c.resumen);
  resultados->hide();
  return resultados;
}

// The second card: lifetime, the send with its progress and cancel, then the results.
Caja* paso_envio(Panel& panel, const QString& web_url, ControlesTransferencia& c,
                 BotonesResultado& b) {
  auto* paso2 = tarjeta_paso(QStringLiteral("tarjeta_paso2"), BORDER_COLOR);
  auto* l2 = columna(paso2, 0);
  l2->addWidget(texto(QStringLiteral("Paso 2: Configuración y Envío"), 20, WHITE, QFont::Bold));
  l2->addSpacing(20);
  l2->addWidget(caja_tiempo_de_vida(c));
  l2->addSpacing(10);

  auto* aviso = new Caja;
  aviso->setObjectName(QStringLiteral("aviso_zero_knowledge"));
  aviso->relleno(15).radio(12).fondo(con_opacidad(AMBER, 0.1));
  auto* la = fila(aviso, 10);
  la->addWidget(new Icono(QStringLiteral("LOCK"), 20, AMBER), 0, Qt::AlignVCenter);
  auto* aviso_texto = new Parrafo(QStringLiteral("Cifrado Zero-Knowledge activado. Velquin nunca "
                                                 "tiene acceso a la llave."),
                                  fuente(11), AMBER, 1000);
  la->addWidget(aviso_texto, 1, Qt::AlignVCenter);
  l2->addWidget(aviso);
  l2->addSpacing(20);

  c.boton_enviar = boton_relleno(QStringLiteral("Blindar y Enviar Enlace Seguro"),
                                 QStringLiteral("SHIELD"), ACCENT, WHITE);
  c.boton_enviar->setObjectName(QStringLiteral("boton_enviar"));
  c.boton_enviar->radio(12).relleno(QMargins(20, 20, 20, 20));
  c.boton_enviar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  c.boton_enviar->setMinimumWidth(0);
  c.boton_enviar->setEnabled(false);
  l2->addWidget(c.boton_enviar);
  l2->addSpacing(10);

  c.cargando = new AnilloProgreso(30, ACCENT, 3);
  c.cargando->setObjectName(QStringLiteral("cargando"));
  c.cargando->hide();
  c.progreso_subida = texto(QString(), 13, WHITE70, QFont::Bold);
  c.progreso_subida->setObjectName(QStringLiteral("progreso_subida"));
  c.progreso_subida->hide();
  l2->addWidget(fila_centrada(c.cargando, c.progreso_subida));
  c.boton_cancelar = boton_relleno(QStringLiteral("Cancelar envío"), QStringLiteral("CLOSE"),
                                   con_opacidad(WHITE, 0.1), WHITE);
  c.boton_cancelar->setObjectName(QStringLiteral("boton_cancelar"));
  c.boton_cancelar->radio(10);
  c.boton_cancelar->hide();
  l2->addSpacing(10);
  l2->addWidget(c.boton_cancelar, 0, Qt::AlignHCenter);
  l2->addSpacing(10);

  c.panel_resultados = panel_de_resultados(panel, web_url, c, b);
  l2->addWidget(c.panel_resultados);
  l2->addStretch(1);
  return paso2;
}

// The paddings of the step cards and the results panel, and the spacing between the cards: the
// roomy ones where the row is wide enough, tighter ones in a narrow window, so that the two
// cards still stand side by side there (the results' copy buttons then go under their fields).
struct Holguras {
  int tarjeta;
  int resultados;
  int espaciado;
};
constexpr Holguras kHolgado{35, 25, 30};
constexpr Holguras kCompacto{20, 12, 20};

// The width of a step card that holds a whole package ID in the results panel: the field and,
// in the roomy form, its copy button beside it; then the panel's and the card's paddings.
int ancho_de_tarjeta(const Holguras& h, bool con_boton_al_lado) {
  return (con_boton_al_lado ? ancho_fila_id() : ancho_campo_id()) + 2 * h.resultados +
         2 * h.tarjeta;
}

// What the tab's controls do, once its state holds them.
void conectar(Panel& panel, EstadoTransferencia* t, Boton* boton_seleccionar, QWidget* paso1,
              const BotonesResultado& b, const ControlesTransferencia& c, const QString& web_url) {
  // The window's file dialog, created with the dashboard.
  SelectorArchivos* selector = SelectorArchivos::de(&panel.page);
  // After a pick the send button is brought into view, where it lies below the fold.
  Boton* enviar = c.boton_enviar;
  auto elegir = [t, enviar](const QStringList& rutas) {
    t->al_seleccionar(rutas);
    if (!rutas.isEmpty()) llevar_a_la_vista(enviar, 20);
  };
  QObject::connect(boton_seleccionar, &QAbstractButton::clicked, t,
                   [t, selector, elegir] { selector->abrir(t, elegir); });
  // A file dropped on the card is picked exactly as through the dialog.
  recibir_soltados(panel, qobject_cast<Caja*>(paso1), elegir);
  Panel* p = &panel;

  QObject::connect(c.boton_enviar, &QAbstractButton::clicked, t, [t] { t->ejecutar_envio(); });
  QObject::connect(c.boton_cancelar, &QAbstractButton::clicked, t, [t] { t->cancelar_envio(); });
  CampoTexto* id = c.texto_id;
  CampoTexto* llave = c.texto_llave;
  QObject::connect(b.copiar_id, &QAbstractButton::clicked, t,
                   [t, id] { t->copiar(id->text(), QStringLiteral("ID")); });
  QObject::connect(b.copiar_llave, &QAbstractButton::clicked, t,
                   [t, llave] { t->copiar(llave->text(), QStringLiteral("Llave")); });
  QObject::connect(b.copiar_web, &QAbstractButton::clicked, t,
                   [t, web_url] { t->copiar(web_url, QStringLiteral("Enlace web")); });
  QObject::connect(b.enlaces.completo, &QAbstractButton::clicked, t,
                   [t] { t->copiar_enlace(true); });
  QObject::connect(b.enlaces.sin_llave, &QAbstractButton::clicked, t,
                   [t] { t->copiar_enlace(false); });
  Boton* prueba = b.prueba;
  QObject::connect(prueba, &QAbstractButton::clicked, t,
                   [t, prueba] { t->abrir_prueba_cifrado(prueba); });
  QObject::connect(c.dialogo_prueba, &DialogoAuditoria::cerrado, t, [p] { p->refrescar(); });
}

}  // namespace

QWidget* construir_transferencia(Panel& panel) {
  auto* col = new QWidget;
  col->setObjectName(QStringLiteral("columna_transferencia"));
  // Where this backend's receiving page is (the controller's choice).
  const QString web_url = QString::fromStdString(panel.controlador->direccion_web());
  auto* l = columna(col);

  l->addWidget(texto(QStringLiteral("Kordane (Módulo de Blindaje)"), 28, WHITE, QFont::Black));
  l->addSpacing(10);
  l->addWidget(guia_de_envio(web_url));
  l->addSpacing(25);

  // The two step cards, side by side while each is wide enough for a whole package ID (with
  // tighter paddings in a narrow window), else one above the other.
  auto* tarjetas = new FilaAdaptable(2 * ancho_de_tarjeta(kHolgado, true) + kHolgado.espaciado,
                                     kHolgado.espaciado);
  tarjetas->setObjectName(QStringLiteral("fila_tarjetas_transfer"));
  ControlesTransferencia c;
  BotonesResultado b;
  Boton* boton_seleccionar = nullptr;
  Caja* paso1 = paso_archivo(c, boton_seleccionar);
  c.boton_seleccionar = boton_seleccionar;
  Caja* paso2 = paso_envio(panel, web_url, c, b);
  tarjetas->caja()->addWidget(paso1, 1, Qt::AlignTop);
  tarjetas->caja()->addWidget(paso2, 1, Qt::AlignTop);
  Caja* resultados = c.panel_resultados;
  tarjetas->set_forma_compacta(2 * ancho_de_tarjeta(kCompacto, false) + kCompacto.espaciado,
                               [tarjetas, paso1, paso2, resultados](bool compacta) {
                                 const Holguras& h = compacta ? kCompacto : kHolgado;
                                 paso1->relleno(h.tarjeta);
                                 paso2->relleno(h.tarjeta);
                                 resultados->relleno(h.resultados);
                                 tarjetas->caja()->setSpacing(h.espaciado);
                               });
  l->addWidget(tarjetas);

  // The audit dialog lies over the whole window while open.
  c.dialogo_prueba = new DialogoAuditoria(col);
  c.dialogo_prueba->setObjectName(QStringLiteral("dialogo_prueba"));

  auto* t = new EstadoTransferencia(panel, c, col);
  t->setObjectName(QStringLiteral("transferencia"));
  conectar(panel, t, boton_seleccionar, paso1, b, c, web_url);
  return col;
}

}  // namespace velquin::views::dashboard
