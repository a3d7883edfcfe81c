#include "views/main_window.h"

#include "controllers/app_controller.h"
#include "kit/accesibilidad.h"
#include "kit/barra_notificacion.h"
#include "kit/boton.h"
#include "kit/caja.h"
#include "kit/dialogo_confirmacion.h"
#include "kit/disposicion.h"
#include "kit/estilo_barras.h"
#include "kit/fuentes.h"
#include "kit/icono.h"
#include "kit/tema.h"
#include "kit/texto.h"
#include "views/dashboard_view.h"
#include "views/formulario_ajustes.h"
#include "views/login_view.h"
#include "views/register_view.h"

#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <iostream>
#include <utility>

namespace velquin::views {

namespace {

constexpr int kDuracionBarraMs = 4000;

std::function<bool()>& respuesta_cierre_en_pruebas() {
  static std::function<bool()> respuesta;
  return respuesta;
}

// "Hay un envío en curso. ¿Cancelarlo y salir?", window-modal and answered later: `si` runs
// when the user agrees. The dialog is returned so that the send's end can take it away.
DialogoConfirmacion* preguntar_cierre(QWidget* ventana, std::function<void()> si) {
  OpcionesConfirmacion op;
  op.titulo = QStringLiteral("¿Salir de Velquin?");
  op.mensaje = QStringLiteral("Hay un envío en curso. ¿Cancelarlo y salir?");
  op.texto_accion = QStringLiteral("Cancelar y salir");
  op.icono_accion = QStringLiteral("CLOSE");
  op.texto_seguro = QStringLiteral("Seguir enviando");
  auto* caja = new DialogoConfirmacion(ventana, op);
  caja->setObjectName(QStringLiteral("pregunta_cierre"));
  caja->setAttribute(Qt::WA_DeleteOnClose);
  caja->boton_accion()->setObjectName(QStringLiteral("cancelar_y_salir"));
  caja->boton_seguro()->setObjectName(QStringLiteral("seguir_enviando"));
  QObject::connect(caja, &QDialog::accepted, caja, std::move(si));
  caja->open();
  return caja;
}

// A short Spanish hint on what to fix, by the kind of failure. `con_formulario`: the screen
// offers the settings form below the hint.
QString pista_para(const std::exception& e, bool con_formulario) {
  // The working folder: where it was started from a terminal, its data folder from the menu.
  const QString carpeta = QDir::toNativeSeparators(QDir::currentPath());
  if (const auto* config = dynamic_cast<const ConfigError*>(&e)) {
    switch (config->causa()) {
      case CausaConfig::sin_credenciales:
        if (con_formulario) {
          return QStringLiteral(
                     "Escribe aquí la dirección y la clave pública de tu proyecto; se guardan en "
                     "el archivo .env de la carpeta de trabajo de Velquin (%1). También puedes "
                     "definir SUPABASE_URL y SUPABASE_KEY en el entorno.")
              .arg(carpeta);
        }
        return QStringLiteral(
                   "Define SUPABASE_URL y SUPABASE_KEY en el entorno o en un archivo .env en la "
                   "carpeta de trabajo de Velquin (%1), y vuelve a abrirlo.")
            .arg(carpeta);
      case CausaConfig::direccion_pagina:
        return QStringLiteral(
                   "VELQUIN_WEB_URL es la página donde tu contacto abre los paquetes. Corrígela "
                   "(https://…) o quítala del entorno y del archivo .env de la carpeta de trabajo "
                   "de Velquin (%1) para usar la dirección por defecto, y vuelve a abrirlo.")
            .arg(carpeta);
      case CausaConfig::ajuste_invalido:
        break;
    }
    if (con_formulario) {
      return QStringLiteral(
                 "Corrige aquí la dirección o la clave pública de tu proyecto (SUPABASE_URL y "
                 "SUPABASE_KEY); se guardan en el archivo .env de la carpeta de trabajo de Velquin "
                 "(%1).")
          .arg(carpeta);
    }
    return QStringLiteral(
        "Revisa la dirección de SUPABASE_URL (en el entorno o en el archivo .env) y vuelve a "
        "abrir Velquin.");
  }
  if (dynamic_cast<const VaultError*>(&e)) {
    return QStringLiteral(
               "Comprueba que puedes escribir en la carpeta de trabajo de Velquin (%1, allí se "
               "guarda boveda_local.db) y vuelve a abrirlo.")
        .arg(carpeta);
  }
  return QStringLiteral("Revisa la configuración de Velquin y vuelve a abrirlo.");
}

// What the window shows instead of a screen that could not be built; `formulario`, when
// given, goes below the hint. The card scrolls when the window is too low for it.
QWidget* pantalla_de_fallo(const QString& mensaje, const QString& pista,
                           QWidget* formulario = nullptr) {
  using namespace material;
  auto* raiz = new Caja;
  raiz->setObjectName(QStringLiteral("pantalla_fallo"));
  raiz->fondo(QColor(0x06, 0x08, 0x0a));
  auto* interior = new QWidget;
  interior->setObjectName(QStringLiteral("pantalla_fallo_interior"));
  auto* col = columna(interior, 0, QMargins(40, 24, 40, 24));
  col->addStretch(1);

  auto* tarjeta = new Caja;
  tarjeta->fondo(QColor(0x0f, 0x11, 0x15))
      .borde(1, con_opacidad(WHITE, 0.1))
      .radio(16)
      .relleno(QMargins(36, 32, 36, 32));
  tarjeta->setMaximumWidth(560);
  auto* c = columna(tarjeta, 10);
  c->addWidget(new Icono(QStringLiteral("ERROR_OUTLINE"), 40, RED_400), 0, Qt::AlignHCenter);
  c->addSpacing(6);
  auto* titulo =
      texto(QStringLiteral("No se ha podido abrir esta pantalla"), 20, WHITE, QFont::Bold);
  c->addWidget(titulo, 0, Qt::AlignHCenter);
  auto* msg = new Parrafo(mensaje, fuente(15, QFont::Bold), RED_400, 480);
  msg->setObjectName(QStringLiteral("fallo_mensaje"));
  msg->set_alineacion(Qt::AlignHCenter);
  c->addWidget(msg, 0, Qt::AlignHCenter);
  auto* ayuda = new Parrafo(pista, fuente(14), WHITE70, 480, 1.4);
  ayuda->setObjectName(QStringLiteral("fallo_pista"));
  ayuda->set_alineacion(Qt::AlignHCenter);
  c->addWidget(ayuda, 0, Qt::AlignHCenter);
  if (formulario) {
    c->addSpacing(8);
    c->addWidget(formulario, 0, Qt::AlignHCenter);
  }

  col->addWidget(tarjeta, 0, Qt::AlignHCenter);
  col->addStretch(1);
  QScrollArea* area = desplazable(interior);
  area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  columna(raiz)->addWidget(area);
  return raiz;
}

}  // namespace

struct VentanaPrincipal::Impl {
  QString route;
  QWidget* contenido = nullptr;  // central widget: holds the screen; bars float over it
  QVBoxLayout* lista = nullptr;  // the window's list of screens (at most one)
  QPointer<QWidget> pantalla;
  QPointer<QWidget> pantalla_fallo;
  QString fallo;
  QPointer<BarraNotificacion> barra;
  std::shared_ptr<TitularSesion> titular = std::make_shared<TitularSesion>();
  QPointer<QObject> dueno_envio;
  std::function<void()> cancelar_envio;
  bool cerrar_al_terminar = false;
  QPointer<DialogoConfirmacion> pregunta_cierre;  // open while the user has not answered
};

VentanaPrincipal::VentanaPrincipal(QWidget* parent) : QMainWindow(parent), d(new Impl) {
  instalar_accesibilidad();
  d->contenido = new QWidget(this);
  d->contenido->setObjectName(QStringLiteral("contenido"));
  d->lista = columna(d->contenido);
  d->contenido->installEventFilter(this);
  setCentralWidget(d->contenido);
}

VentanaPrincipal::~VentanaPrincipal() { delete d; }

void VentanaPrincipal::go(const QString& route) {
  d->route = route;
  route_change();
}

QString VentanaPrincipal::route() const { return d->route; }
QWidget* VentanaPrincipal::pantalla() const { return d->pantalla; }
std::optional<Sesion> VentanaPrincipal::sesion() const { return d->titular->leer(); }
const std::shared_ptr<TitularSesion>& VentanaPrincipal::titular_sesion() const noexcept {
  return d->titular;
}
void VentanaPrincipal::set_titular_sesion(std::shared_ptr<TitularSesion> titular) {
  d->titular = titular ? std::move(titular) : std::make_shared<TitularSesion>();
}
void VentanaPrincipal::set_sesion(std::optional<Sesion> sesion) {
  d->titular = std::make_shared<TitularSesion>(std::move(sesion));
}
BarraNotificacion* VentanaPrincipal::barra() const { return d->barra; }
QString VentanaPrincipal::fallo() const { return d->fallo; }

void VentanaPrincipal::marcar_envio(QObject* dueno, std::function<void()> cancelar) {
  d->dueno_envio = dueno;
  d->cancelar_envio = std::move(cancelar);
}

void VentanaPrincipal::terminar_envio(QObject* dueno, const QString& aviso, bool puede_cerrar) {
  if (d->dueno_envio != dueno) return;
  d->dueno_envio = nullptr;
  d->cancelar_envio = nullptr;
  if (d->pregunta_cierre) {
    // Nothing is left to cancel: the question gives way to what happened.
    DialogoConfirmacion* caja = d->pregunta_cierre;
    d->pregunta_cierre = nullptr;
    QObject::disconnect(caja, &QDialog::accepted, nullptr, nullptr);
    caja->close();
    if (!aviso.isEmpty()) notificar(aviso, material::GREY_800);
  }
  if (!puede_cerrar) d->cerrar_al_terminar = false;
  if (d->cerrar_al_terminar) QTimer::singleShot(0, this, &QWidget::close);
}

bool VentanaPrincipal::envio_en_curso() const { return d->dueno_envio != nullptr; }

void VentanaPrincipal::responder_cierre_en_pruebas(std::function<bool()> respuesta) {
  respuesta_cierre_en_pruebas() = std::move(respuesta);
}

void VentanaPrincipal::closeEvent(QCloseEvent* e) {
  if (!envio_en_curso()) {
    QMainWindow::closeEvent(e);
    return;
  }
  // The window stays until the cancelled send has removed what it left (a second or two).
  e->ignore();
  if (d->cerrar_al_terminar || d->pregunta_cierre) return;
  auto cancelar_y_salir = [this] {
    if (!envio_en_curso()) return;  // it ended meanwhile: its results are on the screen
    d->cerrar_al_terminar = true;
    if (d->cancelar_envio) d->cancelar_envio();
  };
  if (const auto& respuesta = respuesta_cierre_en_pruebas()) {
    if (respuesta()) cancelar_y_salir();
    return;
  }
  d->pregunta_cierre = preguntar_cierre(this, cancelar_y_salir);
}

void VentanaPrincipal::route_change() {
  // Empty the list of screens. The old screen may be the sender of the click that navigated,
  // so it is detached now and deleted once its handler has returned.
  for (QWidget* viejo : {d->pantalla.data(), d->pantalla_fallo.data()}) {
    if (!viejo) continue;
    d->lista->removeWidget(viejo);
    viejo->hide();
    viejo->setParent(nullptr);
    viejo->deleteLater();
  }
  d->pantalla = nullptr;
  d->pantalla_fallo = nullptr;
  d->fallo.clear();

  // The dashboard needs the signed-in session; without one the login screen is shown.
  if (d->route == QStringLiteral("/dashboard") && !sesion()) d->route = QStringLiteral("/login");

  QWidget* nueva = nullptr;
  try {
    if (d->route == QStringLiteral("/login")) {
      nueva = LoginView(*this);
    } else if (d->route == QStringLiteral("/register")) {
      nueva = RegisterView(*this);
    } else if (d->route == QStringLiteral("/dashboard")) {
      nueva = DashboardView(*this);
    }
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
    d->fallo = QString::fromUtf8(e.what());
    // Settings the user can type in are asked for on the spot.
    QWidget* formulario = nullptr;
    if (ajustes_remediables(e)) {
      formulario = new FormularioAjustes([this] { go(QStringLiteral("/login")); });
    }
    d->pantalla_fallo =
        pantalla_de_fallo(d->fallo, pista_para(e, formulario != nullptr), formulario);
    d->lista->addWidget(d->pantalla_fallo);
    d->pantalla_fallo->show();
    d->pantalla_fallo->setFocusPolicy(Qt::ClickFocus);
    d->pantalla_fallo->setFocus();
  }

  if (nueva) {
    nueva->setProperty("route", d->route);
    d->lista->addWidget(nueva);
    d->pantalla = nueva;
    nueva->show();
    // No field has the focus when a screen opens: the screen itself takes it.
    if (nueva->focusPolicy() == Qt::NoFocus) nueva->setFocusPolicy(Qt::ClickFocus);
    nueva->setFocus();
  }
  if (d->barra) d->barra->raise();
  update();
  emit route_changed(d->route);
}

void VentanaPrincipal::notificar(const QString& texto, const QColor& fondo) {
  if (d->barra) {
    d->barra->hide();
    d->barra->deleteLater();
  }
  auto* barra = new BarraNotificacion(texto, fondo, d->contenido);
  d->barra = barra;
  const int w = d->contenido->width();
  const int h =
      barra->heightForWidth(w) > 0 ? barra->heightForWidth(w) : barra->sizeHint().height();
  barra->setGeometry(0, d->contenido->height() - h, w, h);
  barra->show();
  barra->raise();
  // Screen readers announce the bar as soon as it shows.
  anunciar(barra, QAccessible::Alert);
  QTimer::singleShot(kDuracionBarraMs, barra, [barra] {
    barra->hide();
    barra->deleteLater();
  });
}

bool VentanaPrincipal::eventFilter(QObject* o, QEvent* e) {
  if (o == d->contenido && e->type() == QEvent::Resize && d->barra) {
    const int w = d->contenido->width();
    const int h = d->barra->heightForWidth(w) > 0 ? d->barra->heightForWidth(w)
                                                  : d->barra->sizeHint().height();
    d->barra->setGeometry(0, d->contenido->height() - h, w, h);
  }
  return QMainWindow::eventFilter(o, e);
}

void main(VentanaPrincipal& page) {
  page.setWindowTitle(QStringLiteral("Velquin Workspace"));
  page.setContentsMargins(0, 0, 0, 0);
  page.setPalette(paleta_oscura());
  usar_estilo_barras();
  page.setMinimumSize(900, 600);
  page.resize(1100, 700);
  page.go(QStringLiteral("/login"));
}

}  // namespace velquin::views
