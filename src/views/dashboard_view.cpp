#include "views/dashboard_view.h"

#include "controllers/app_controller.h"
#include "kit/boton.h"
#include "kit/caja.h"
#include "kit/disposicion.h"
#include "kit/estilo_barras.h"
#include "kit/foco.h"
#include "kit/icono.h"
#include "kit/tema.h"
#include "kit/texto.h"
#include "views/dashboard_figures.h"
#include "views/dashboard_palette.h"
#include "views/dashboard_tabs.h"
#include "views/main_window.h"
#include "views/menu_cuenta.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QProxyStyle>
#include <QScrollArea>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace velquin::views {

namespace dashboard {

void Panel::refrescar() const { page.update(); }

void fondo_transparente(QAbstractScrollArea* area) {
  for (QWidget* w : {static_cast<QWidget*>(area), area->viewport()}) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::transparent);
    pal.setColor(QPalette::Base, Qt::transparent);
    w->setPalette(pal);
    w->setAutoFillBackground(false);
  }
}

namespace {

using namespace material;

// Fusion with the window's scrollbars, which float over the content instead of taking width
// from it, so a scrolling tab keeps its box at the width it has.
class EstiloOscuro : public EstiloBarras {
 public:
  EstiloOscuro() { setObjectName(QStringLiteral("velquin_oscuro")); }
};

QPalette paleta_dashboard() {
  QPalette p = paleta_oscura();
  p.setColor(QPalette::Window, BG_PANEL);
  p.setColor(QPalette::Base, BG_ROOT);
  p.setColor(QPalette::AlternateBase, BG_CARD);
  p.setColor(QPalette::Button, BG_CARD);
  p.setColor(QPalette::ToolTipBase, BG_CARD);
  p.setColor(QPalette::ToolTipText, Qt::white);
  p.setColor(QPalette::Highlight, ACCENT);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, ACCENT_GLOW);
  return p;
}

// The dark theme stays on for the rest of the program's life once the dashboard has been built.
void poner_tema_oscuro(VentanaPrincipal& page) {
  if (QApplication::style()->objectName() != QStringLiteral("velquin_oscuro")) {
    QApplication::setStyle(new EstiloOscuro);
  }
  const QPalette paleta = paleta_dashboard();
  QApplication::setPalette(paleta);
  page.setPalette(paleta);
  page.setProperty("tema", QStringLiteral("oscuro"));
  page.update();
}

// One tab view: fills the space below the header, padding 40, its content at the top centre
// in a box 1100 wide. `desplazable`: the whole view scrolls vertically when needed.
QWidget* vista_de_pestana(const QString& nombre, QWidget* columna_pestana, bool desplazable) {
  auto* vista = new QWidget;
  vista->setObjectName(nombre);
  auto* l = columna(vista);

  auto* caja = new Caja;
  caja->setObjectName(nombre + QStringLiteral("_caja"));
  caja->ancho(1100);
  columna(caja)->addWidget(columna_pestana);

  auto* contenido = new QWidget;
  contenido->setObjectName(nombre + QStringLiteral("_contenido"));
  auto* lcont = columna(contenido, 0, QMargins(40, 40, 40, 40));
  if (desplazable) {
    lcont->addWidget(caja, 0, Qt::AlignHCenter | Qt::AlignTop);
    QScrollArea* scroll = views::desplazable(contenido, true);
    scroll->setObjectName(nombre + QStringLiteral("_scroll"));
    // The view takes the whole space below the header, whatever its content asks for.
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    fondo_transparente(scroll);
    l->addWidget(scroll);
  } else {
    lcont->addWidget(caja, 0, Qt::AlignHCenter);
    l->addWidget(contenido);
  }
  return vista;
}

void aspecto_activo(Boton* b, bool activo) {
  b->color(activo ? WHITE : GREY_600).fondo(activo ? con_opacidad(WHITE, 0.1) : Qt::transparent);
  b->setProperty("activo", activo);
}

}  // namespace

Boton* SidebarIcon(const QString& icon, const QString& tab_name, const QString& tooltip,
                   const std::function<void(Boton*)>& al_pulsar, bool is_active, bool is_pro) {
  auto* b = new Boton(QString(), icon);
  b->setObjectName(QStringLiteral("menu_") + tab_name);
  b->tamano_icono(22).radio(14).relleno(QMargins(14, 14, 14, 14));
  b->superposicion(con_opacidad(WHITE, 0.06));
  b->setFixedSize(50, 50);
  b->setProperty("tab_name", tab_name);
  b->setToolTip(is_pro ? tooltip + QStringLiteral(" (Próximamente)") : tooltip);
  aspecto_activo(b, is_active);
  if (is_pro) {
    QObject::connect(b, &QAbstractButton::clicked, b, [] {});
    b->setEnabled(false);
  } else {
    QObject::connect(b, &QAbstractButton::clicked, b, [b, al_pulsar] { al_pulsar(b); });
  }
  return b;
}

}  // namespace dashboard

QWidget* DashboardView(VentanaPrincipal& page) {
  using namespace dashboard;
  using namespace material;

  // The dark theme first: it stays even when the rest cannot be built.
  poner_tema_oscuro(page);

  // The screen's one controller.
  auto controlador = std::make_shared<AppController>(page.titular_sesion());

  // The frame and the tabs.
  auto raiz = std::make_unique<Caja>();
  raiz->setObjectName(QStringLiteral("dashboard"));
  raiz->fondo(BG_PANEL);
  raiz->setAutoFillBackground(false);
  auto* panel = new Panel(page, controlador, raiz.get());
  panel->setObjectName(QStringLiteral("panel"));

  auto* header_title = texto(QStringLiteral("PANEL PRINCIPAL"), 13, WHITE, QFont::Black);
  header_title->setObjectName(QStringLiteral("header_title"));

  // The tabs' columns are built before the frame's menu, whose handlers switch between them.
  QWidget* view_home =
      vista_de_pestana(QStringLiteral("view_home"), construir_inicio(*panel), true);
  QWidget* view_transfer =
      vista_de_pestana(QStringLiteral("view_transfer"), construir_transferencia(*panel), true);
  QWidget* view_vault =
      vista_de_pestana(QStringLiteral("view_vault"), construir_boveda(*panel), false);

  auto* sidebar_menu = new QWidget;
  sidebar_menu->setObjectName(QStringLiteral("sidebar_menu"));
  auto menu_botones = [sidebar_menu] {
    return sidebar_menu->findChildren<Boton*>(QString(), Qt::FindDirectChildrenOnly);
  };
  auto vista_por_nombre = [=](const QString& tab) -> QWidget* {
    if (tab == QStringLiteral("home")) return view_home;
    if (tab == QStringLiteral("transfer")) return view_transfer;
    if (tab == QStringLiteral("vault")) return view_vault;
    return nullptr;
  };

  auto cambiar_pestana = [=](Boton* pulsado) {
    for (QWidget* v : {view_home, view_transfer, view_vault}) v->hide();
    for (Boton* b : menu_botones()) aspecto_activo(b, false);
    aspecto_activo(pulsado, true);
    if (QWidget* v = vista_por_nombre(pulsado->property("tab_name").toString())) v->show();
    header_title->setText(titulo_cabecera(pulsado->toolTip()));
    panel->refrescar();
  };

  auto* menu_layout = columna(sidebar_menu, 10);
  menu_layout->setAlignment(Qt::AlignHCenter);
  auto* entrada_transfer = SidebarIcon(QStringLiteral("SHIELD_ROUNDED"), QStringLiteral("transfer"),
                                       QStringLiteral("Kordane (Blindaje)"), cambiar_pestana);
  menu_layout->addWidget(
      SidebarIcon(QStringLiteral("SPACE_DASHBOARD_ROUNDED"), QStringLiteral("home"),
                  QStringLiteral("Panel Principal"), cambiar_pestana, true),
      0, Qt::AlignHCenter);
  menu_layout->addWidget(entrada_transfer, 0, Qt::AlignHCenter);
  menu_layout->addWidget(SidebarIcon(QStringLiteral("STORAGE_ROUNDED"), QStringLiteral("vault"),
                                     QStringLiteral("Mi Bóveda"), cambiar_pestana),
                         0, Qt::AlignHCenter);
  // The line on the tenth of the divider's 20 pixel rows, as a layout centres one pixel.
  QWidget* divisor = views::divisor(20, BORDER_COLOR, 9);
  divisor->setObjectName(QStringLiteral("sidebar_divisor"));
  divisor->setFixedWidth(50);
  menu_layout->addWidget(divisor, 0, Qt::AlignHCenter);
  menu_layout->addWidget(SidebarIcon(QStringLiteral("MAIL_ROUNDED"), QStringLiteral("mail"),
                                     QStringLiteral("Pellmir"), cambiar_pestana, false, true),
                         0, Qt::AlignHCenter);
  menu_layout->addWidget(SidebarIcon(QStringLiteral("PASSWORD_ROUNDED"), QStringLiteral("pass"),
                                     QStringLiteral("Tessvar"), cambiar_pestana, false, true),
                         0, Qt::AlignHCenter);

  panel->ir_a_transferencia = [=] {
    view_home->hide();
    view_vault->hide();
    view_transfer->show();
    for (Boton* b : menu_botones()) aspecto_activo(b, false);
    aspecto_activo(entrada_transfer, true);
    header_title->setText(QStringLiteral("KORDANE (BLINDAJE)"));
    // The button that led here has gone with its tab: the focus goes on, not to the sidebar.
    enfocar_primero(view_transfer);
    panel->refrescar();
  };

  // Sidebar.
  auto* sidebar = new Caja;
  sidebar->setObjectName(QStringLiteral("sidebar"));
  sidebar->fondo(BG_ROOT).borde(1, BORDER_COLOR, Qt::RightEdge).relleno(QMargins(0, 25, 0, 25));
  sidebar->setFixedWidth(85);
  auto* ls = columna(sidebar);
  ls->setAlignment(Qt::AlignHCenter);
  auto* logo = new QWidget;
  columna(logo, 0, QMargins(10, 10, 10, 10))
      ->addWidget(new Icono(QStringLiteral("SECURITY"), 32, ACCENT));
  ls->addWidget(logo, 0, Qt::AlignHCenter);
  ls->addSpacing(10);
  ls->addWidget(sidebar_menu, 0, Qt::AlignHCenter);
  ls->addStretch(1);
  ls->addSpacing(10);
  // The avatar tile opens the account menu (the address, "Cerrar sesión").
  ls->addWidget(new BotonCuenta(*panel), 0, Qt::AlignHCenter);

  // Header bar.
  auto* header = new Caja;
  header->setObjectName(QStringLiteral("header"));
  header->borde(1, BORDER_COLOR, Qt::BottomEdge).relleno(QMargins(40, 20, 40, 20));
  auto* lh = fila(header);
  lh->addWidget(header_title, 0, Qt::AlignVCenter);
  lh->addStretch(1);
  auto* conexion = new QWidget;
  auto* lco = fila(conexion, 10);
  lco->addWidget(new Icono(QStringLiteral("FINGERPRINT"), 16, ACCENT_GLOW), 0, Qt::AlignVCenter);
  lco->addWidget(texto(QStringLiteral("Conexión Cifrada"), 12, TEXT_MUTED, QFont::Bold), 0,
                 Qt::AlignVCenter);
  lh->addWidget(conexion, 0, Qt::AlignVCenter);

  // Main area: header above the stack of tab views.
  auto* principal = new QWidget;
  principal->setObjectName(QStringLiteral("principal"));
  auto* lp = columna(principal);
  lp->addWidget(header);
  auto* pila = new QWidget;
  pila->setObjectName(QStringLiteral("pila_pestanas"));
  auto* lpila = columna(pila);
  for (QWidget* v : {view_home, view_transfer, view_vault}) lpila->addWidget(v);
  view_transfer->hide();
  view_vault->hide();
  lp->addWidget(pila, 1);

  auto* lr = fila(raiz.get());
  lr->addWidget(sidebar);
  lr->addWidget(principal, 1);

  // Current values for the table and the figures before the screen appears.
  panel->sincronizar_datos_reales();

  return raiz.release();
}

}  // namespace velquin::views
