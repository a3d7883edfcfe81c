#include "views/login_view.h"

#include "controllers/app_controller.h"
#include "kit/anillo_progreso.h"
#include "kit/boton.h"
#include "kit/caja.h"
#include "kit/campo_texto.h"
#include "kit/disposicion.h"
#include "views/bienvenida.h"
#include "views/dialogo_recuperacion.h"
#include "views/en_segundo_plano.h"
#include "views/espera_boton.h"
#include "views/main_window.h"

#include <QHBoxLayout>

#include <iostream>
#include <memory>
#include <string>

namespace velquin::views {

using namespace bienvenida;

QWidget* LoginView(VentanaPrincipal& page) {
  // Built before any control: when it cannot be made, no screen is built. Shared with the
  // worker so that it outlives a screen replaced while a call runs.
  auto controlador = std::make_shared<AppController>();

  OpcionesCampo campo = campo_bienvenida(340);

  campo.etiqueta = QStringLiteral("Tu correo");
  campo.icono = QStringLiteral("EMAIL_OUTLINED");
  auto* input_email = new CampoTexto(campo);
  input_email->setObjectName(QStringLiteral("input_email"));

  campo.etiqueta = QStringLiteral("Tu contraseña");
  campo.icono = QStringLiteral("LOCK_OUTLINED");
  campo.contrasena = true;
  auto* input_pass = new CampoTexto(campo);
  input_pass->setObjectName(QStringLiteral("input_pass"));

  auto* boton_login_btn =
      boton_relleno(QStringLiteral("Entrar"), QStringLiteral("LOGIN"), ACCENT, material::WHITE);
  boton_login_btn->setObjectName(QStringLiteral("boton_login_btn"));
  boton_login_btn->tamano(340, 50);
  QWidget* boton_login = caja_brillo(boton_login_btn, QStringLiteral("boton_login"));

  auto* cargando = new AnilloProgreso(24, ACCENT, 3);
  cargando->setObjectName(QStringLiteral("cargando"));
  cargando->hide();

  auto* olvido_caja = new Caja;
  olvido_caja->ancho(340);
  auto* olvido = boton_texto(QStringLiteral("¿Has olvidado tu contraseña?"), QString(), TEXT_MUTED);
  olvido->setObjectName(QStringLiteral("boton_olvido"));
  olvido->relleno(QMargins(0, 0, 0, 0));
  auto* fo = fila(olvido_caja);
  fo->addStretch(1);
  fo->addWidget(olvido);

  auto* enlace = boton_texto(QStringLiteral("Regístrate gratis"),
                             QStringLiteral("ARROW_FORWARD_ROUNDED"), ACCENT);
  enlace->setObjectName(QStringLiteral("enlace_registro"));
  QObject::connect(enlace, &QAbstractButton::clicked, &page,
                   [&page] { page.go(QStringLiteral("/register")); });

  DisenoBienvenida d;
  d.titular = QStringLiteral("Envía tus archivos bajo llave.");
  d.texto_marca = QStringLiteral(
      "Tus fotos y documentos se bloquean en tu ordenador antes de salir. Nadie, ni siquiera "
      "nosotros, podrá verlos.");
  d.color_texto_marca = material::WHITE;
  d.fondo_panel = con_opacidad(material::WHITE, 0.15);
  d.borde_panel = con_opacidad(material::WHITE, 0.4);
  d.estilo_pasos = EstiloPasos::blanco;
  d.alto_divisor_superior = 40;
  d.icono_formulario = QStringLiteral("WAVING_HAND");
  d.radio_icono_formulario = 20;
  d.margen_icono_formulario = 10;
  d.titulo = QStringLiteral("¡Hola de nuevo!");
  d.subtitulo = QStringLiteral("Pon tus datos para entrar");
  d.espacio_antes_campos = 25;
  d.campos = {input_email, input_pass};
  d.linea_extra = olvido_caja;
  d.espacio_antes_boton = 15;
  d.boton = boton_login;
  d.anillo = cargando;
  d.alto_divisor_inferior = 30;
  d.pregunta = QStringLiteral("¿Todavía no tienes cuenta?");
  d.enlace = enlace;
  QWidget* pantalla = PantallaBienvenida(d);
  pantalla->setObjectName(QStringLiteral("pantalla_login"));

  // The sign-in call runs on a worker; its result comes back here on the GUI thread, unless
  // the screen has been replaced meanwhile.
  auto realizar_login = [&page, controlador, pantalla, input_email, input_pass, boton_login_btn,
                         cargando] {
    if (!boton_login_btn->isEnabled()) return;  // a call is running
    // The busy state, visible before the call starts.
    empezar_espera(boton_login_btn, cargando, QStringLiteral("Entrando, espera un momento…"));
    page.update();
    // The texts exactly as typed.
    const std::string email = input_email->text().toStdString();
    const std::string pwd = input_pass->text().toStdString();
    en_segundo_plano(
        pantalla, [controlador, email, pwd] { return controlador->iniciar_sesion(email, pwd); },
        [&page, controlador, pantalla, boton_login_btn, cargando](const ResultadoOperacion& r) {
          // A screen already replaced applies nothing.
          if (page.pantalla() != pantalla) return;
          if (r.ok()) {
            // The ring keeps the focus until the screen is replaced.
            page.set_titular_sesion(controlador->titular_sesion());
            page.go(QStringLiteral("/dashboard"));
            return;
          }
          // The server's own words, for whoever looks into it.
          if (!r.detalle.empty()) std::cout << r.detalle << std::endl;
          terminar_espera(boton_login_btn, cargando);
          page.notificar(
              QStringLiteral("Vaya, algo ha fallado: ") + QString::fromStdString(r.mensaje),
              material::RED);
          page.update();
        });
  };
  QObject::connect(boton_login_btn, &QAbstractButton::clicked, pantalla, realizar_login);

  // The recovery dialog, with the address typed so far; the focus comes back to the link.
  auto* recuperacion = new DialogoRecuperacion(pantalla);
  QObject::connect(olvido, &QAbstractButton::clicked, pantalla,
                   [recuperacion, input_email, olvido] {
                     recuperacion->abrir_con(input_email->text().trimmed(), olvido);
                   });
  return pantalla;
}

}  // namespace velquin::views
