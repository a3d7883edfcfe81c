#include "views/dashboard_transfer_estado.h"

#include "kit/anillo_progreso.h"
#include "kit/boton.h"
#include "kit/caja.h"
#include "kit/campo_texto.h"
#include "kit/foco.h"
#include "kit/icono.h"
#include "kit/tema.h"
#include "views/dashboard_audit_dialog.h"
#include "views/dashboard_figures.h"
#include "views/dashboard_palette.h"
#include "views/dashboard_resumen_envio.h"
#include "views/dashboard_tabs.h"
#include "views/dashboard_transfer_avance.h"
#include "views/dashboard_transfer_eleccion.h"
#include "views/dashboard_transfer_fallo.h"
#include "views/dashboard_transfer_mensajes.h"
#include "views/en_segundo_plano.h"
#include "views/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QTime>

#include <exception>
#include <iostream>
#include <string>

namespace velquin::views::dashboard {

using namespace material;

namespace {

// A failure of the sealing, which reads the file and writes beside it, rather than of the
// network or of the package once made.
bool fallo_del_archivo(FalloEnvio f) {
  return f == FalloEnvio::sellado || f == FalloEnvio::carpeta_sin_escritura ||
         f == FalloEnvio::demasiado_grande;
}

}  // namespace

EstadoTransferencia::EstadoTransferencia(Panel& panel, const ControlesTransferencia& controles,
                                         QWidget* columna)
    : QObject(columna),
      panel_(panel),
      c_(controles),
      seguimiento_(new SeguimientoSubida(controles.progreso_subida, this)) {
  c_.aviso_tarjeta->atender(panel);
}

void EstadoTransferencia::al_seleccionar(const QStringList& rutas) {
  if (rutas.isEmpty()) return;
  const QString ruta = rutas.first();
  ruta_seleccionada_ = ruta;
  ++elecciones_;

  eleccion_lista_ = false;
  c_.aviso_tarjeta->limpiar();
  ocultar_resultados();
  const Eleccion eleccion = examinar_eleccion(ruta);
  c_.icono_archivo->set_identificador(eleccion.tipo == TipoEleccion::carpeta
                                          ? QStringLiteral("FOLDER_OUTLINED")
                                          : QStringLiteral("INSERT_DRIVE_FILE_OUTLINED"));
  if (eleccion.tipo == TipoEleccion::carpeta) {
    c_.nombre_archivo->setText(eleccion.nombre);
    c_.peso_archivo->clear();
    c_.peso_archivo->hide();
    marcar_rechazo();
    c_.aviso_tarjeta->mostrar_rechazo(motivo_rechazo(eleccion.tipo));
  } else if (eleccion.tipo != TipoEleccion::ilegible) {
    const std::uint64_t bytes = eleccion.bytes;
    c_.nombre_archivo->setText(eleccion.nombre);
    QString peso = texto_tamano(bytes);
    if (eleccion.tipo == TipoEleccion::sin_permiso) {
      marcar_rechazo();
      c_.aviso_tarjeta->mostrar_rechazo(motivo_rechazo(eleccion.tipo));
    } else if (bytes > LIMITE_BYTES) {
      marcar_rechazo();
      peso += QStringLiteral(" (Supera límite de %1 GB)").arg(LIMITE_GB);
    } else {
      c_.tarjeta_archivo->borde(1, ACCENT);
      c_.icono_archivo->set_color(ACCENT_GLOW);
      marcar_estado(true);
      eleccion_lista_ = true;
    }
    c_.peso_archivo->setText(peso);
    c_.peso_archivo->show();
  } else {
    // The size could not be read: say so on the card, which is shown even on a first pick.
    c_.nombre_archivo->setText(QStringLiteral("Error al leer archivo"));
    c_.peso_archivo->clear();
    c_.peso_archivo->hide();  // the message alone, centred beside the icon
    marcar_rechazo();
  }
  c_.zona_soltar->hide();
  c_.tarjeta_archivo->show();
  // A pick made while a send runs enables the button only once that send has ended.
  c_.boton_enviar->setEnabled(eleccion_lista_ && !enviando_);
  panel_.refrescar();
}

void EstadoTransferencia::marcar_rechazo() {
  c_.tarjeta_archivo->borde(1, RED_400);
  c_.icono_archivo->set_color(RED_400);
  marcar_estado(false);
}

void EstadoTransferencia::marcar_estado(bool aceptado) {
  c_.icono_estado_archivo->set_identificador(aceptado ? QStringLiteral("CHECK_CIRCLE")
                                                      : QStringLiteral("ERROR_OUTLINE"));
  c_.icono_estado_archivo->set_color(aceptado ? GREEN_400 : RED_400);
}

void EstadoTransferencia::ejecutar_envio() {
  if (!ruta_seleccionada_ || enviando_) return;

  enviando_ = true;
  eleccion_lista_ = false;
  c_.aviso_tarjeta->limpiar();
  ocultar_resultados();
  std::shared_ptr<BuzonAvance> buzon = seguimiento_->empezar();
  c_.cargando->setAccessibleName(QStringLiteral("Enviando el archivo"));
  c_.cargando->show();
  cancelacion_ = std::make_shared<Cancelacion>();
  c_.boton_cancelar->setEnabled(true);
  c_.boton_cancelar->show();
  // A focused button that is disabled hands its focus on along the window's chain, round to
  // the sidebar; the busy ring, read as the send's progress, holds it instead.
  if (c_.boton_enviar->hasFocus()) c_.cargando->setFocus(Qt::OtherFocusReason);
  c_.boton_enviar->setEnabled(false);
  panel_.page.marcar_envio(this, [this] { cancelar_envio(); });
  panel_.refrescar();
  llevar_a_la_vista(c_.cargando);  // the busy state is seen, whatever the window's height

  nombre_en_envio_ = QFileInfo(*ruta_seleccionada_).fileName();
  eleccion_en_envio_ = elecciones_;
  const int horas = c_.opciones_tiempo->currentData().toString().toInt();
  const int limite = c_.opciones_descargas->currentData().toInt();
  const std::string ruta = QFile::encodeName(*ruta_seleccionada_).toStdString();
  auto* envio = en_segundo_plano(
      this,
      [controlador = panel_.controlador, ruta, horas, limite, cancelacion = cancelacion_,
       buzon = std::move(buzon)] {
        ResultadoEnvio r;
        try {
          r = controlador->enviar_archivo(
              ruta, horas, [&buzon](const AvanceSubida& a) { buzon->dejar(a); }, cancelacion.get(),
              limite);
        } catch (const std::exception& e) {
          r = ResultadoEnvio{};
          r.detalle = e.what();
        } catch (...) {
          r = ResultadoEnvio{};
        }
        return r;
      },
      [this](ResultadoEnvio r) { aplicar_resultado(std::move(r)); });
  envio->setObjectName(QStringLiteral("envio"));
}

void EstadoTransferencia::cancelar_envio() {
  if (!enviando_ || !cancelacion_) return;
  cancelacion_->cancelar();
  c_.cargando->setAccessibleName(QStringLiteral("Cancelando el envío"));
  desactivar_cancelar();
  panel_.refrescar();
}

void EstadoTransferencia::desactivar_cancelar() {
  if (c_.boton_cancelar->hasFocus()) c_.cargando->setFocus(Qt::OtherFocusReason);
  c_.boton_cancelar->setEnabled(false);
}

void EstadoTransferencia::devolver_foco(QWidget* destino) {
  QWidget* f = QApplication::focusWidget();
  const bool en_espera = !f || f == c_.cargando || f == c_.boton_cancelar || f == c_.boton_enviar;
  if (en_espera && destino->isVisible() && destino->isEnabled()) {
    destino->setFocus(Qt::OtherFocusReason);
  }
}

QWidget* EstadoTransferencia::siguiente_paso() const {
  if (c_.boton_enviar->isEnabled()) return c_.boton_enviar;
  return c_.boton_seleccionar;
}

void EstadoTransferencia::terminar_espera() {
  enviando_ = false;
  c_.cargando->hide();
  seguimiento_->parar();
  c_.boton_cancelar->hide();
}

void EstadoTransferencia::aplicar_resultado(ResultadoEnvio r) {
  // A cancel that came after the package was out: it is withdrawn before anything is shown.
  if (r.datos && cancelacion_ && cancelacion_->pedida()) return retirar(std::move(r));
  cancelacion_.reset();
  c_.boton_enviar->setEnabled(eleccion_lista_);

  // The focus moves on before the busy controls that may hold it hide.
  if (r.datos) {
    mostrar_envio(r);
  } else if (r.fallo == FalloEnvio::cancelado) {
    devolver_foco(siguiente_paso());
    panel_.page.notificar(mensaje_cancelado(r.avisos), r.avisos.empty() ? GREY_800 : AMBER);
  } else {
    std::cout << "No se pudo completar el envío: "
              << detalle_para_diagnostico(r.detalle.empty() ? "sin detalle" : r.detalle)
              << std::endl;
    const QString mensaje = mensaje_fallo(r);
    panel_.page.notificar(mensaje, RED);
    // The bar goes after a few seconds; the card keeps saying it until the next pick or send.
    c_.aviso_tarjeta->mostrar_fallo(mensaje, r.paquete_dejado);
    // A file that could not be sealed (gone since the pick, unreadable, grown past the limit,
    // or in a folder that may not be written) has no check mark left; a card showing a file
    // picked during the send is that file's.
    if (fallo_del_archivo(r.fallo) && eleccion_en_envio_ == elecciones_) marcar_rechazo();
    // On the sentence, which a screen reader then reads, unless a new pick may be sent.
    devolver_foco(eleccion_lista_ ? static_cast<QWidget*>(c_.boton_enviar) : c_.aviso_tarjeta);
  }
  terminar_espera();
  panel_.refrescar();
  panel_.page.terminar_envio(
      this,
      r.datos ? QStringLiteral("El envío ha terminado: guarda el ID y la Llave.") : QString());
}

// Withdraws a package whose send was cancelled too late (revoked, its object and its history
// entry removed), on a worker; then the window may close. When that fails the results are
// shown after all, so that the ID and key of a live package are not lost.
void EstadoTransferencia::retirar(ResultadoEnvio r) {
  cancelacion_.reset();
  desactivar_cancelar();
  std::string id = r.datos->id_paquete;  // before `r` moves into the handler below
  en_segundo_plano(
      this,
      [controlador = panel_.controlador, id = std::move(id)] {
        try {
          return controlador->retirar_envio(id).estado;
        } catch (const std::exception& e) {
          // Revoked, but the history entry stayed.
          std::cout << "No se pudo borrar el envío del historial: " << e.what() << std::endl;
          return Revocacion::revocado;
        }
      },
      [this, r = std::move(r)](Revocacion hecho) { al_retirar(r, hecho); });
}

void EstadoTransferencia::al_retirar(const ResultadoEnvio& r, Revocacion hecho) {
  c_.boton_enviar->setEnabled(eleccion_lista_);
  if (hecho == Revocacion::revocado) {
    devolver_foco(siguiente_paso());
    panel_.page.notificar(
        QStringLiteral("Envío cancelado. El paquete se ha retirado del servidor."), GREY_800);
    try {
      panel_.sincronizar_datos_reales();
    } catch (...) {
    }
  } else {
    mostrar_envio(r);
    panel_.page.notificar(QStringLiteral("El envío terminó antes de cancelarse y no se ha podido "
                                         "retirar: guarda el ID y la Llave."),
                          RED);
  }
  terminar_espera();
  panel_.refrescar();
  panel_.page.terminar_envio(this, {}, hecho == Revocacion::revocado);
}

void EstadoTransferencia::mostrar_envio(const ResultadoEnvio& r) {
  c_.texto_id->setText(QString::fromStdString(r.datos->id_paquete));
  c_.texto_llave->setText(QString::fromStdString(r.datos->llave_acceso));
  nombre_enviado_ = nombre_en_envio_;
  // Where a narrow window cuts the ID, its start shows.
  c_.texto_id->editor()->setCursorPosition(0);
  c_.texto_llave->editor()->setCursorPosition(0);
  if (c_.texto_llave->revelado() && c_.texto_llave->revelar()) c_.texto_llave->revelar()->click();
  c_.dialogo_prueba->set_muestra(QString::fromStdString(r.datos->muestra_auditoria));
  c_.resumen->mostrar(*r.datos);
  c_.panel_resultados->show();
  // The keyboard and a screen reader go on at the result, not at the start of the window.
  c_.texto_id->editor()->setFocus(Qt::OtherFocusReason);
  llevar_a_la_vista(c_.panel_resultados);
  // Every send that went out says so, the second and later ones too, where only the ID changes.
  if (r.avisos.empty()) {
    panel_.page.notificar(QStringLiteral("Paquete enviado a las %1")
                              .arg(QTime::currentTime().toString(QStringLiteral("HH:mm"))),
                          GREEN);
  } else {
    panel_.page.notificar(mensaje_avisos(r.avisos), AMBER);
  }
  try {
    panel_.sincronizar_datos_reales();
  } catch (const std::exception& e) {
    panel_.page.notificar(
        QStringLiteral("No se ha podido leer el historial local: %1").arg(e.what()), RED);
  }
}

void EstadoTransferencia::ocultar_resultados() {
  if (c_.panel_resultados->isHidden()) return;
  // A focus inside the panel would otherwise wander off to wherever Qt sends it.
  if (c_.panel_resultados->isAncestorOf(QApplication::focusWidget())) {
    c_.boton_seleccionar->setFocus(Qt::OtherFocusReason);
  }
  c_.panel_resultados->hide();
  c_.texto_id->setText(QString());
  c_.texto_llave->setText(QString());
  c_.dialogo_prueba->set_muestra(QString());
  nombre_enviado_.clear();
}

void EstadoTransferencia::copiar(const QString& texto, const QString& que) {
  QGuiApplication::clipboard()->setText(texto);
  panel_.page.notificar(que + QStringLiteral(" copiado al portapapeles"), ACCENT);
  panel_.refrescar();
}

void EstadoTransferencia::copiar_enlace(bool con_llave) {
  const std::string id = c_.texto_id->text().toStdString();
  const std::string nombre = nombre_enviado_.toStdString();
  const AppController& c = *panel_.controlador;
  if (con_llave) {
    copiar(
        QString::fromStdString(c.enlace_completo(id, c_.texto_llave->text().toStdString(), nombre)),
        QStringLiteral("Enlace completo"));
  } else {
    copiar(QString::fromStdString(c.enlace_sin_llave(id, nombre)),
           QStringLiteral("Enlace sin llave"));
  }
}

void EstadoTransferencia::abrir_prueba_cifrado(QWidget* boton) {
  c_.dialogo_prueba->abrir(boton);
  panel_.refrescar();
}

}  // namespace velquin::views::dashboard
