/*
 * Builds the dashboard's account tile with its popup menu, and carries out sign-out. The tile's
 * constructor builds a CapaDialogo card that holds the "signed in as" caption, an address label
 * and one EntradaMenu. Clicking the tile toggles the card, and each opening refills the address
 * from the window's session as it stands at that moment. The entry closes the card and calls
 * cerrar_sesion. Building either button type installs, once per program, an accessibility factory
 * that gives both classes their menu-button and menu-item roles.
 */
#include "views/menu_cuenta.h"

#include "controllers/app_controller.h"
#include "kit/caja.h"
#include "kit/disposicion.h"
#include "kit/fuentes.h"
#include "kit/tema.h"
#include "kit/texto.h"
#include "services/cierre_sesion.h"
#include "views/capa_dialogo.h"
#include "views/dashboard_palette.h"
#include "views/dashboard_tabs.h"
#include "views/en_segundo_plano.h"
#include "views/main_window.h"

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QFutureWatcherBase>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <iostream>

namespace velquin::views::dashboard {

using namespace material;

namespace {

// The card's fixed width, also the base of the address elision width in abrir_menu.
constexpr int kAnchoMenu = 260;

// The tile is read as a button that opens a menu, expanded while the menu shows.
class BotonCuentaAccesible : public QAccessibleWidget {
 public:
  explicit BotonCuentaAccesible(BotonCuenta* b) : QAccessibleWidget(b, QAccessible::ButtonMenu) {}
  // Reports a popup and an expanded or collapsed state taken from menu_abierto(), so screen
  // readers can tell whether the card is showing.
  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    const auto* b = static_cast<const BotonCuenta*>(widget());
    s.hasPopup = true;
    s.expandable = true;
    s.expanded = b->menu_abierto();
    s.collapsed = !b->menu_abierto();
    return s;
  }
  [[nodiscard]] QStringList actionNames() const override {
    return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
  }
  // Both the show-menu and the press actions click the tile, so they toggle the card exactly as a
  // mouse click does.
  void doAction(const QString& accion) override {
    if (accion == showMenuAction() || accion == pressAction()) {
      static_cast<BotonCuenta*>(widget())->click();
      return;
    }
    QAccessibleWidget::doAction(accion);
  }
};

// A menu entry is read as a menu item, its name its text, pressed through its action.
class EntradaMenuAccesible : public QAccessibleWidget {
 public:
  explicit EntradaMenuAccesible(EntradaMenu* e) : QAccessibleWidget(e, QAccessible::MenuItem) {}
  // Falls back to the button's text for the name only when no accessible name was set.
  [[nodiscard]] QString text(QAccessible::Text t) const override {
    QString s = QAccessibleWidget::text(t);
    if (t == QAccessible::Name && s.isEmpty()) s = entrada()->text();
    return s;
  }
  [[nodiscard]] QStringList actionNames() const override {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }
  // A press on a disabled entry is swallowed without clicking, and other actions go to the base
  // class.
  void doAction(const QString& accion) override {
    if (accion == pressAction()) {
      if (entrada()->isEnabled()) entrada()->click();
      return;
    }
    QAccessibleWidget::doAction(accion);
  }

 private:
  [[nodiscard]] EntradaMenu* entrada() const { return static_cast<EntradaMenu*>(widget()); }
};

// Matches the class name first, then confirms the type with qobject_cast, and returns nullptr for
// every other class so Qt's default interfaces still apply to them.
QAccessibleInterface* interfaz_del_boton(const QString& clase, QObject* o) {
  if (clase == QLatin1String(BotonCuenta::staticMetaObject.className())) {
    if (auto* b = qobject_cast<BotonCuenta*>(o)) return new BotonCuentaAccesible(b);
  }
  if (clase == QLatin1String(EntradaMenu::staticMetaObject.className())) {
    if (auto* e = qobject_cast<EntradaMenu*>(o)) return new EntradaMenuAccesible(e);
  }
  return nullptr;
}

// The static's initializer runs once, so however many tiles and entries are built, the factory is
// installed a single time.
void instalar_interfaces() {
  static const bool instaladas = [] {
    QAccessible::installFactory(&interfaz_del_boton);
    return true;
  }();
  (void)instaladas;
}

// Gives an empty string when the window holds no session.
QString correo_de_sesion(const Panel& panel) {
  const auto sesion = panel.page.sesion();
  return sesion ? QString::fromStdString(sesion->email) : QString();
}

}  // namespace

EntradaMenu::EntradaMenu(const QString& texto, const QString& icono) : Boton(texto, icono) {
  instalar_interfaces();
}

BotonCuenta::BotonCuenta(Panel& panel) : Boton(QStringLiteral("EV"), QString()), panel_(panel) {
  instalar_interfaces();
  setObjectName(QStringLiteral("avatar"));
  fondo(ACCENT).color(WHITE).radio(12).relleno(QMargins(0, 0, 0, 0));
  superposicion(con_opacidad(WHITE, 0.12));
  Boton::fuente(velquin::views::fuente(12, QFont::Bold));
  setFixedSize(40, 40);
  setFocusPolicy(Qt::StrongFocus);
  setToolTip(QStringLiteral("Cuenta"));
  setAccessibleName(QStringLiteral("Cuenta"));

  menu_ = new CapaDialogo(this, QAccessible::PopupMenu, QStringLiteral("Cuenta"), Qt::transparent);
  menu_->setObjectName(QStringLiteral("menu_cuenta"));
  Caja* tarjeta = menu_->tarjeta();
  tarjeta->setObjectName(QStringLiteral("menu_cuenta_tarjeta"));
  tarjeta->fondo(BG_CARD).borde(1, BORDER_COLOR).radio(14).relleno(QMargins(8, 14, 8, 8));
  tarjeta->setFixedWidth(kAnchoMenu);
  auto* l = columna(tarjeta, 4);

  auto* rotulo = texto(QStringLiteral("Sesión iniciada como"), 11, TEXT_MUTED, QFont::Bold);
  rotulo->setContentsMargins(10, 0, 10, 0);
  l->addWidget(rotulo);
  auto* correo = texto(QString(), 13, WHITE, QFont::Bold);
  correo->setObjectName(QStringLiteral("menu_cuenta_correo"));
  correo->setContentsMargins(10, 0, 10, 0);
  correo->setTextInteractionFlags(Qt::NoTextInteraction);
  l->addWidget(correo);
  l->addWidget(divisor(13, BORDER_COLOR));

  auto* salir = new EntradaMenu(QStringLiteral("Cerrar sesión"), QStringLiteral("LOGOUT_ROUNDED"));
  salir->setObjectName(QStringLiteral("boton_cerrar_sesion"));
  salir->color(WHITE).radio(10).relleno(QMargins(12, 10, 12, 10));
  salir->superposicion(con_opacidad(WHITE, 0.08));
  salir->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  l->addWidget(salir);
  menu_->set_paradas({salir});

  // Just right of the sidebar that holds the tile, its foot level with the tile's.
  menu_->set_colocacion([this](QSize t) {
    QWidget* capa = menu_->parentWidget();
    const QPoint pie = mapTo(capa, QPoint(width(), height()));
    const int x = parentWidget()
                      ? parentWidget()->mapTo(capa, QPoint(parentWidget()->width(), 0)).x()
                      : pie.x();
    return QPoint(x + 10, std::max(8, pie.y() - t.height()));
  });

  connect(this, &QAbstractButton::clicked, this, [this] {
    if (menu_abierto()) {
      menu_->cerrar();
    } else {
      abrir_menu();
    }
  });
  // The card is closed before sign-out starts, and the screen passed in is the one shown now,
  // whose pending calls lose their connections.
  connect(salir, &QAbstractButton::clicked, this, [this] {
    menu_->cerrar();
    cerrar_sesion(panel_, panel_.page.pantalla());
  });
  // Fires however the card closes, so readers hear the collapse and the tile repaints each time.
  connect(menu_, &CapaDialogo::cerrado, this, [this] {
    avisar_despliegue();
    update();
  });
}

// False while menu_ is still null during construction.
bool BotonCuenta::menu_abierto() const { return menu_ && menu_->abierta(); }

void BotonCuenta::abrir_menu() {
  // The address as the session holds it now, shortened in the middle when it does not fit.
  auto* correo = menu_->findChild<QLabel*>(QStringLiteral("menu_cuenta_correo"));
  const QString direccion = correo_de_sesion(panel_);
  // The card's padding (8 a side), the label's margins (10 a side) and 2 more pixels come off: 260
  // − 16 − 20 − 2 leaves 222 px for the address.
  const int ancho = kAnchoMenu - 2 * 8 - 2 * 10 - 2;
  // A longer address keeps its start and end with an ellipsis between them, while the tooltip, the
  // label's accessible name and the tile's description all keep it whole.
  correo->setText(QFontMetrics(correo->font()).elidedText(direccion, Qt::ElideMiddle, ancho));
  correo->setAccessibleName(direccion);
  correo->setToolTip(direccion);
  setAccessibleDescription(direccion);
  menu_->abrir(this);
  avisar_despliegue();
  update();
}

void BotonCuenta::avisar_despliegue() {
  // Screen readers hear the tile go from collapsed to expanded and back.
  QAccessible::State cambio;
  // Both flags mark which states changed, not their values; readers query state() for the current
  // ones.
  cambio.expanded = true;
  cambio.collapsed = true;
  QAccessibleStateChangeEvent evento(this, cambio);
  QAccessible::updateAccessibility(&evento);
}

void cerrar_sesion(Panel& panel, QWidget* pantalla) {
  VentanaPrincipal& page = panel.page;
  // Nothing is changed while a send runs: the session, the screen and the route all stay as they
  // are.
  if (page.envio_en_curso()) {
    page.notificar(QStringLiteral("Hay un envío en curso: espera a que termine para cerrar la "
                                  "sesión."),
                   GREY_800);
    return;
  }
  // Calls still running for this screen (a question to the server, a revocation) end on their
  // worker, but nothing of theirs reaches the screens from now on.
  if (pantalla) {
    // Cutting every connection of each watcher under the screen keeps finished calls from touching
    // widgets after sign-out. A null screen skips this.
    for (QFutureWatcherBase* vigia : pantalla->findChildren<QFutureWatcherBase*>()) {
      QObject::disconnect(vigia, nullptr, nullptr, nullptr);
    }
  }
  // The server is told too, so that the refresh token renews nothing afterwards. The settings
  // are read here, on the window's thread; the answer only reaches standard output.
  if (const auto sesion = panel.controlador->sesion(); sesion && !sesion->access_token.empty()) {
    try {
      const AjustesSupabase ajustes = AjustesSupabase::leer_ajustes();
      en_segundo_plano(
          &page,
          [ajustes, token = sesion->access_token] {
            return cerrar_sesion_en_servidor(ajustes, token);
          },
          [](const ResultadoLlamada& r) {
            if (!r) std::cout << r.detalle << std::endl;
          });
    } catch (const std::exception& e) {
      std::cout << "No se pudo cerrar la sesión en el servidor: " << e.what() << std::endl;
    }
  }
  // The local session is cleared at once, without waiting for the server's answer.
  panel.controlador->cerrar_sesion();
  // The next screens start from a holder of their own, without a session.
  page.set_titular_sesion(nullptr);
  // The route change rebuilds the window's screen, which now starts without a session.
  page.go(QStringLiteral("/login"));
}

}  // namespace velquin::views::dashboard
