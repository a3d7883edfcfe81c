/*
 * Builds the password-recovery dialog and sends its one request. The constructor lays out a
 * header, an explanation, the e-mail field, a hidden error line, a hidden reply and a row holding
 * the busy ring and two buttons. abrir_con resets all of them and bumps peticion_ before each
 * showing. enviar checks the field, reads the backend settings on the window's thread and hands
 * the request to en_segundo_plano; the answer is applied only if peticion_ still equals the number
 * captured at sending. Whether the busy ring is visible is what ocupado reports.
 */
#include "views/dialogo_recuperacion.h"

#include "kit/accesibilidad.h"
#include "kit/anillo_progreso.h"
#include "kit/boton.h"
#include "kit/caja.h"
#include "kit/campo_texto.h"
#include "kit/disposicion.h"
#include "kit/fuentes.h"
#include "kit/icono.h"
#include "kit/texto.h"
#include "services/recuperacion_contrasena.h"
#include "services/supabase_service.h"
#include "views/bienvenida.h"
#include "views/en_segundo_plano.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include <exception>
#include <iostream>
#include <string>

namespace velquin::views {

using namespace bienvenida;

namespace {

constexpr int kAncho = 420;
// The card's inner width: 420 less the 28-pixel left and right padding set on the card, so 364
// pixels for the paragraphs and the field.
constexpr int kAnchoContenido = kAncho - 2 * 28;

// Used only when the request reached no server; every other failed answer gets the settings
// sentence instead.
const QString kSinConexion = QStringLiteral(
    "No se ha podido conectar con el servidor, así que no se ha enviado nada. Comprueba la "
    "conexión e inténtalo de nuevo.");

}  // namespace

DialogoRecuperacion::DialogoRecuperacion(QWidget* duena)
    : CapaDialogo(duena, QAccessible::Dialog, QStringLiteral("Recuperar la contraseña"),
                  con_opacidad(material::BLACK, 0.54)) {
  setObjectName(QStringLiteral("dialogo_recuperacion"));
  Caja* t = tarjeta();
  t->setObjectName(QStringLiteral("dialogo_recuperacion_tarjeta"));
  t->fondo(BG_PANEL).borde(1, BORDER_COLOR).radio(16).relleno(QMargins(28, 24, 28, 20));
  t->ancho(kAncho);
  auto* l = columna(t, 12);

  auto* cabecera = new QWidget;
  auto* lc = fila(cabecera, 10);
  lc->addWidget(new Icono(QStringLiteral("LOCK_RESET"), 24, ACCENT), 0, Qt::AlignVCenter);
  lc->addWidget(texto(QStringLiteral("Recuperar la contraseña"), 20, material::WHITE, QFont::Bold),
                0, Qt::AlignVCenter);
  lc->addStretch(1);
  l->addWidget(cabecera);

  explicacion_ = new Parrafo(QStringLiteral("Escribe el correo de tu cuenta y te enviaremos un "
                                            "enlace para elegir una contraseña nueva."),
                             fuente(14), TEXT_MUTED, kAnchoContenido, 1.3);
  l->addWidget(explicacion_);

  OpcionesCampo op = campo_bienvenida(kAnchoContenido);
  op.etiqueta = QStringLiteral("Tu correo");
  op.icono = QStringLiteral("EMAIL_OUTLINED");
  campo_ = new CampoTexto(op);
  campo_->setObjectName(QStringLiteral("recuperacion_email"));
  l->addWidget(campo_);

  error_ = new Parrafo(QString(), fuente(13, QFont::Bold), material::RED_400, kAnchoContenido);
  error_->setObjectName(QStringLiteral("recuperacion_error"));
  error_->hide();
  l->addWidget(error_);

  // Filled once with the fixed recovery message. mostrar_formulario(false) swaps it in for the
  // form, so its text never depends on the answer.
  respuesta_ = new Parrafo(QString::fromUtf8(MENSAJE_RECUPERACION), fuente(15, QFont::Bold),
                           material::WHITE, kAnchoContenido, 1.35);
  respuesta_->setObjectName(QStringLiteral("recuperacion_respuesta"));
  respuesta_->hide();
  l->addWidget(respuesta_);

  auto* acciones = new QWidget;
  auto* la = fila(acciones, 10);
  anillo_ = new AnilloProgreso(20, ACCENT, 3);
  anillo_->setObjectName(QStringLiteral("recuperacion_cargando"));
  anillo_->hide();
  la->addWidget(anillo_, 0, Qt::AlignVCenter);
  la->addStretch(1);
  cancelar_ = boton_texto(QStringLiteral("Cancelar"), QString(), TEXT_MUTED);
  cancelar_->setObjectName(QStringLiteral("recuperacion_cancelar"));
  la->addWidget(cancelar_, 0, Qt::AlignVCenter);
  enviar_ = boton_relleno(QStringLiteral("Enviar enlace"), QStringLiteral("SEND_ROUNDED"), ACCENT,
                          material::WHITE);
  enviar_->setObjectName(QStringLiteral("recuperacion_enviar"));
  enviar_->tamano(170, 44);
  la->addWidget(enviar_, 0, Qt::AlignVCenter);
  l->addSpacing(4);
  l->addWidget(acciones);

  // Tab order: the field's editor, then Cancelar, then Enviar.
  set_paradas({campo_->editor(), cancelar_, enviar_});
  connect(cancelar_, &QAbstractButton::clicked, this, &CapaDialogo::cerrar);
  connect(enviar_, &QAbstractButton::clicked, this, &DialogoRecuperacion::enviar);
}

// The ring shows only between sending and applying the answer, so its visibility stands in as the
// busy flag.
bool DialogoRecuperacion::ocupado() const { return anillo_->isVisible(); }

// With false only the reply stays and the button reads Cerrar; it is still wired to cerrar, so
// only its label changes.
void DialogoRecuperacion::mostrar_formulario(bool visible) {
  explicacion_->setVisible(visible);
  campo_->setVisible(visible);
  enviar_->setVisible(visible);
  respuesta_->setVisible(!visible);
  cancelar_->setText(visible ? QStringLiteral("Cancelar") : QStringLiteral("Cerrar"));
}

void DialogoRecuperacion::abrir_con(const QString& correo, QWidget* origen) {
  // Bumped first, so a request still running from an earlier opening no longer matches and its
  // answer is dropped.
  ++peticion_;
  anillo_->hide();
  error_->hide();
  enviar_->setEnabled(true);
  mostrar_formulario(true);
  campo_->setText(correo);
  abrir(origen);
  // Runs after abrir, so the whole prefilled address is selected and typing replaces it.
  campo_->editor()->selectAll();
}

void DialogoRecuperacion::enviar() {
  // Ignores Enter or clicks while a request runs, or once the reply has replaced the form.
  if (ocupado() || !campo_->isVisible()) return;
  const QString correo = campo_->text().trimmed();
  // Only an address that is empty after trimming is refused here; any other text is sent as typed.
  if (correo.isEmpty()) {
    error_->setText(QStringLiteral("Tu correo: escribe la dirección de tu cuenta."));
    error_->show();
    ajustar();
    anunciar(error_, QAccessible::Alert);
    campo_->editor()->setFocus(Qt::OtherFocusReason);
    return;
  }
  // The settings are read here, on the window's thread: loading them may write the environment.
  AjustesSupabase ajustes;
  try {
    ajustes = AjustesSupabase::leer_ajustes();
  } catch (const std::exception& e) {
    std::cout << "No se pudo pedir la recuperación: " << e.what() << std::endl;
    error_->setText(QStringLiteral("No se ha podido enviar la solicitud: ") +
                    QString::fromUtf8(e.what()));
    error_->show();
    ajustar();
    anunciar(error_, QAccessible::Alert);
    return;
  }
  error_->hide();
  // The button is disabled and the ring shown before the worker starts, so ocupado is already true
  // for a second click.
  enviar_->setEnabled(false);
  anillo_->show();
  ajustar();
  // Copied by value; the answer lambda compares it with peticion_ as it stands when the answer
  // arrives.
  const int esta = peticion_;
  const std::string email = correo.toStdString();
  // The worker gets copies of the settings and the address, never the dialog itself; the answer
  // runs on the dialog's thread and only while the dialog still exists.
  en_segundo_plano(
      this, [ajustes, email] { return solicitar_recuperacion(ajustes, email); },
      [this, esta](const ResultadoRecuperacion& r) {
        // The detail is logged even for an answer that is then dropped.
        if (!r.detalle.empty()) std::cout << r.detalle << std::endl;
        if (esta != peticion_) return;  // closed and opened again meanwhile
        anillo_->hide();
        enviar_->setEnabled(true);
        if (r.respondio()) {
          // The same sentence for an account, an unknown address and a refusal.
          mostrar_formulario(false);
          ajustar();
          anunciar(respuesta_, QAccessible::Alert);
          cancelar_->setFocus(Qt::OtherFocusReason);
          return;
        }
        error_->setText(r.estado == EstadoRecuperacion::sin_conexion
                            ? kSinConexion
                            : QStringLiteral("No se ha podido enviar la solicitud: revisa la "
                                             "configuración de Velquin."));
        error_->show();
        ajustar();
        anunciar(error_, QAccessible::Alert);
        // The focus goes back to the field only while the dialog is still open.
        if (isVisible()) campo_->editor()->setFocus(Qt::OtherFocusReason);
      });
}

}  // namespace velquin::views
