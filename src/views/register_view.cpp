/*
 * Builds the sign-up screen: three text fields, a glowing filled button, a hidden progress ring, a
 * hint line and a link to the login screen, all laid out by PantallaBienvenida from one
 * DisenoBienvenida. A click checks the fields locally and shows the busy state. It then runs the
 * controller's registration on a worker and applies the result only while this screen is still the
 * one shown. On success it notifies and goes to "/login". On failure it restores the button and
 * shows the server's message.
 */
#include "views/register_view.h"

#include "controllers/app_controller.h"
#include "kit/anillo_progreso.h"
#include "kit/boton.h"
#include "kit/caja.h"
#include "kit/campo_texto.h"
#include "kit/disposicion.h"
#include "kit/fuentes.h"
#include "kit/icono.h"
#include "kit/texto.h"
#include "views/bienvenida.h"
#include "views/en_segundo_plano.h"
#include "views/espera_boton.h"
#include "views/main_window.h"

#include <QHBoxLayout>

#include <iostream>
#include <memory>
#include <string>

namespace velquin::views {

using namespace bienvenida;

QWidget* RegisterView(VentanaPrincipal& page) {
  // Built before any control; shared with the worker (see LoginView).
  auto controlador = std::make_shared<AppController>();

  // One options value feeds all three fields, so each change carries on into the fields built
  // after it.
  OpcionesCampo campo = campo_bienvenida(380);
  campo.alto = 60;
  campo.tamano_texto = 15;

  campo.etiqueta = QStringLiteral("Tu correo electrónico");
  campo.icono = QStringLiteral("EMAIL_OUTLINED");
  auto* input_email = new CampoTexto(campo);
  input_email->setObjectName(QStringLiteral("input_email"));

  // Password mode stays on for the confirmation field too, since the same options are reused.
  campo.contrasena = true;
  campo.etiqueta = QStringLiteral("Invéntate una contraseña segura");
  campo.icono = QStringLiteral("LOCK_OUTLINED");
  auto* input_pass = new CampoTexto(campo);
  input_pass->setObjectName(QStringLiteral("input_pass"));

  campo.etiqueta = QStringLiteral("Escríbela de nuevo para confirmarla");
  campo.icono = QStringLiteral("CHECK_CIRCLE_OUTLINE");
  auto* input_confirm = new CampoTexto(campo);
  input_confirm->setObjectName(QStringLiteral("input_confirm"));

  auto* boton_registro_btn =
      boton_relleno(QStringLiteral("Crear mi cuenta gratis"), QStringLiteral("ROCKET_LAUNCH"),
                    ACCENT, material::WHITE);
  boton_registro_btn->setObjectName(QStringLiteral("boton_registro_btn"));
  boton_registro_btn->tamano(380, 55);
  // The layout receives the glow wrapper, while the click connection and the busy state use the
  // inner button.
  QWidget* boton_registro = caja_brillo(boton_registro_btn, QStringLiteral("boton_registro"));

  auto* cargando = new AnilloProgreso(24, ACCENT, 3);
  cargando->setObjectName(QStringLiteral("cargando"));
  cargando->hide();

  // Hint line under the fields.
  auto* pista = new Caja;
  pista->setObjectName(QStringLiteral("pista_contrasena"));
  // Same 380 width as the fields; the paragraph's 354 is 380 less the 16 px icon and the row's 10
  // px spacing.
  pista->ancho(380);
  auto* fp = fila(pista, 10, QMargins(0, 5, 0, 0));
  fp->addStretch(1);
  fp->addWidget(new Icono(QStringLiteral("LIGHTBULB_OUTLINED"), 16, material::AMBER_400), 0,
                Qt::AlignVCenter);
  auto* aviso = new Parrafo(
      QStringLiteral("Apunta bien tu contraseña, nosotros no podemos verla ni recuperarla."),
      fuente(12), material::AMBER_400, 354);
  fp->addWidget(aviso, 0, Qt::AlignVCenter);
  fp->addStretch(1);

  auto* enlace = boton_texto(QStringLiteral("Entrar ahora"), QStringLiteral("LOGIN"), ACCENT);
  enlace->setObjectName(QStringLiteral("enlace_login"));
  QObject::connect(enlace, &QAbstractButton::clicked, &page,
                   [&page] { page.go(QStringLiteral("/login")); });

  DisenoBienvenida d;
  d.titular = QStringLiteral("Tu privacidad, de vuelta a tus manos.");
  d.texto_marca = QStringLiteral(
      "Regístrate en menos de un minuto. Todo el blindaje de seguridad ocurre en tu ordenador, "
      "nosotros no nos guardamos ni un solo dato.");
  d.color_texto_marca = material::WHITE70;
  d.fondo_panel = con_opacidad(material::WHITE, 0.05);
  d.borde_panel = con_opacidad(material::WHITE, 0.1);
  d.estilo_pasos = EstiloPasos::acento;
  d.alto_divisor_superior = 20;
  d.icono_formulario = QStringLiteral("PERSON_ADD_ALT_1_ROUNDED");
  d.radio_icono_formulario = 24;
  d.margen_icono_formulario = 5;
  d.titulo = QStringLiteral("Nuevo usuario");
  d.subtitulo = QStringLiteral("Rellena estos datos para empezar a usar Velquin");
  d.espacio_antes_campos = 15;
  d.campos = {input_email, input_pass, input_confirm};
  d.linea_extra = pista;
  d.espacio_antes_boton = 10;
  d.boton = boton_registro;
  d.anillo = cargando;
  d.alto_divisor_inferior = 20;
  d.pregunta = QStringLiteral("¿Ya tienes una cuenta?");
  d.enlace = enlace;
  QWidget* pantalla = PantallaBienvenida(d);
  pantalla->setObjectName(QStringLiteral("pantalla_registro"));

  // Captures raw widget pointers owned by the screen. The connection below uses the screen as its
  // context, so the lambda stops being called once the screen is gone.
  auto realizar_registro = [&page, controlador, pantalla, input_email, input_pass, input_confirm,
                            boton_registro_btn, cargando] {
    // The button stays disabled while a call runs, so a second submit is ignored.
    if (!boton_registro_btn->isEnabled()) return;  // a call is running
    const QString email = input_email->text();
    const QString pwd = input_pass->text();
    const QString confirmacion = input_confirm->text();
    // Every field filled in (spaces count as content).
    if (email.isEmpty() || pwd.isEmpty() || confirmacion.isEmpty()) {
      page.notificar(QStringLiteral("Vaya, parece que te has dejado algún campo sin rellenar."),
                     material::ORANGE);
      page.update();
      return;
    }
    // The confirmation matches exactly.
    if (pwd != confirmacion) {
      page.notificar(QStringLiteral("Las contraseñas no coinciden. Dales un repaso rápido."),
                     material::RED);
      page.update();
      return;
    }
    // The busy state, visible before the call starts; then the call, on a worker.
    empezar_espera(boton_registro_btn, cargando,
                   QStringLiteral("Creando la cuenta, espera un momento…"));
    page.update();
    en_segundo_plano(
        pantalla,
        [controlador, e = email.toStdString(), p = pwd.toStdString()] {
          return controlador->registrar_usuario(e, p);
        },
        [&page, pantalla, boton_registro_btn, cargando](const ResultadoOperacion& r) {
          // A result that arrives after the user has left the screen, for example through the
          // login link, is dropped.
          if (page.pantalla() != pantalla) return;
          if (r.ok()) {
            // The ring keeps the focus until the screen is replaced.
            page.notificar(QStringLiteral("¡Todo listo! Tu cuenta privada ya está "
                                          "creada. Ya puedes entrar."),
                           material::GREEN);
            // The busy state is not undone here, because the route change replaces the whole
            // screen.
            page.go(QStringLiteral("/login"));
            return;
          }
          // The server's own words, for whoever looks into it.
          if (!r.detalle.empty()) std::cout << r.detalle << std::endl;
          // Only failure re-enables the button and hides the ring, so the user can try again.
          terminar_espera(boton_registro_btn, cargando);
          page.notificar(QStringLiteral("Hubo un problema: ") + QString::fromStdString(r.mensaje),
                         material::RED);
          page.update();
        });
  };

  QObject::connect(boton_registro_btn, &QAbstractButton::clicked, pantalla, realizar_registro);
  return pantalla;
}

}  // namespace velquin::views
