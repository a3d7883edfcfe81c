/*
 * Runs the dashboard's server queries on worker threads through one AppController per Panel,
 * created on first use. Consultas::de finds or creates the panel's single instance among the
 * panel's children. Each query captures shared pointers to the controller and to a mutex, so the
 * two stay alive while the worker runs, and queries from one instance run one at a time.
 * pedir_revocacion puts a confirmation dialog in front of revocar and reports the outcome.
 * texto_caducidad and texto_estado turn server values into display text.
 */
#include "views/dashboard_consultas.h"

#include "controllers/app_controller.h"
#include "kit/boton.h"
#include "kit/dialogo_confirmacion.h"
#include "kit/tema.h"
#include "views/dashboard_tabs.h"
#include "views/en_segundo_plano.h"
#include "views/main_window.h"

#include <iostream>

namespace velquin::views::dashboard {

namespace {

using namespace material;

// fallo falls out of the switch to the connection message, as does any value the switch does not
// list.
QString mensaje_revocacion(Revocacion r) {
  switch (r) {
    case Revocacion::revocado:
      return QStringLiteral("Paquete revocado. Tu contacto ya no podrá descargarlo.");
    case Revocacion::no_autorizado:
      return QStringLiteral("No se ha podido revocar: el paquete no es tuyo o ya no existe.");
    case Revocacion::caducado:
      return QStringLiteral("El paquete ya había caducado: nadie puede descargarlo.");
    case Revocacion::agotado:
      return QStringLiteral(
          "El paquete ya se descargó todas las veces permitidas: no queda nada que revocar.");
    case Revocacion::fallo:
      break;
  }
  return QStringLiteral(
      "No se ha podido revocar el paquete: comprueba tu conexión y vuelve a intentarlo.");
}

// Grey means success, amber means the package was already out of reach, and red covers
// no_autorizado and fallo.
QColor color_revocacion(Revocacion r) {
  switch (r) {
    case Revocacion::revocado:
      return GREY_800;
    case Revocacion::caducado:
    case Revocacion::agotado:
      return AMBER;
    default:
      return RED;
  }
}

}  // namespace

Consultas::Consultas(Panel& panel) : QObject(&panel), panel_(panel) {
  setObjectName(QStringLiteral("consultas"));
}

// Returns the first Consultas among the panel's children; otherwise a new one is created with the
// panel as its parent, which owns it.
Consultas& Consultas::de(Panel& panel) {
  for (QObject* hijo : panel.children()) {
    if (auto* c = dynamic_cast<Consultas*>(hijo)) return *c;
  }
  return *new Consultas(panel);
}

// If the constructor throws, the message is logged and null is returned; the next call tries
// again.
std::shared_ptr<AppController> Consultas::controlador() {
  if (!controlador_) {
    try {
      controlador_ = std::make_shared<AppController>(panel_.page.titular_sesion());
    } catch (const std::exception& e) {
      std::cout << "No se pudo preparar la consulta al servidor: " << e.what() << std::endl;
    }
  }
  return controlador_;
}

void Consultas::estados(std::vector<std::string> ids, QObject* contexto,
                        std::function<void(Estados)> listo) {
  auto c = controlador();
  en_segundo_plano(
      contexto,
      [c, turno = turno_, ids = std::move(ids)]() -> Estados {
        // A missing controller gives nullopt, just as a failed query does.
        if (!c) return std::nullopt;
        std::lock_guard lock(*turno);
        try {
          ResultadoEstados r = c->estado_paquetes(ids);
          // nullopt means failure, while an empty vector is a successful answer with no states.
          if (!r) return std::nullopt;
          return std::move(r.estados);
        } catch (...) {
          return std::nullopt;
        }
      },
      [listo = std::move(listo)](auto r) {
        if (listo) listo(std::move(r));
      });
}

void Consultas::revocar(std::string id, QObject* contexto, std::function<void(Revocacion)> listo) {
  auto c = controlador();
  en_segundo_plano(
      contexto,
      [c, turno = turno_, id = std::move(id)] {
        // A missing controller reports fallo.
        if (!c) return Revocacion::fallo;
        std::lock_guard lock(*turno);
        try {
          const ResultadoRevocacion r = c->revocar_paquete(id);
          if (!r) std::cout << "No se pudo revocar el paquete: " << r.detalle << std::endl;
          // The server's state is returned even on failure; its detail is only logged.
          return r.estado;
        } catch (...) {
          return Revocacion::fallo;
        }
      },
      [listo = std::move(listo)](auto r) {
        if (listo) listo(std::move(r));
      });
}

void pedir_revocacion(Panel& panel, QWidget* origen, const std::string& id,
                      std::function<void(Revocacion)> despues) {
  OpcionesConfirmacion op;
  op.titulo = QStringLiteral("Revocar paquete");
  op.mensaje = QStringLiteral("¿Revocar el paquete? Tu contacto ya no podrá descargarlo.");
  op.texto_accion = QStringLiteral("Revocar");
  op.icono_accion = QStringLiteral("BLOCK");
  op.texto_seguro = QStringLiteral("No revocar");
  // The dialog is parented to origen's window, or has no parent when origen is null.
  auto* caja = new DialogoConfirmacion(origen ? origen->window() : nullptr, op);
  caja->setObjectName(QStringLiteral("pregunta_revocar"));
  caja->setAttribute(Qt::WA_DeleteOnClose);
  caja->boton_accion()->setObjectName(QStringLiteral("confirmar_revocar"));
  caja->boton_seguro()->setObjectName(QStringLiteral("no_revocar"));
  Panel* p = &panel;
  // origen is the connection's context, so if it is destroyed before the user confirms, the slot
  // never runs.
  QObject::connect(caja, &QDialog::accepted, origen, [p, id, origen, despues] {
    // The button stays disabled until the answer arrives, so it cannot start a second revocation
    // meanwhile.
    if (origen) origen->setEnabled(false);
    Consultas::de(*p).revocar(id, origen, [p, origen, despues](Revocacion r) {
      if (origen) origen->setEnabled(true);
      p->page.notificar(mensaje_revocacion(r), color_revocacion(r));
      if (despues) despues(r);
      // The panel refreshes last, after despues has run.
      p->refrescar();
    });
  });
  caja->open();
}

QString texto_caducidad(const std::string& iso, const QDateTime& ahora) {
  // Tries ISO with milliseconds first, then plain ISO; if neither parses, the result is empty.
  QDateTime cuando = QDateTime::fromString(QString::fromStdString(iso), Qt::ISODateWithMs);
  if (!cuando.isValid()) cuando = QDateTime::fromString(QString::fromStdString(iso), Qt::ISODate);
  if (!cuando.isValid()) return {};
  const QDateTime local = cuando.toLocalTime();
  const QString fecha = local.toString(QStringLiteral("dd/MM/yyyy"));
  const QString hora = local.toString(QStringLiteral("HH:mm"));
  // The comparison is on instants, not local text, and an expiry exactly at `ahora` counts as
  // past.
  return (cuando <= ahora ? QStringLiteral("caducó el %1 a las %2")
                          : QStringLiteral("caduca el %1 a las %2"))
      .arg(fecha, hora);
}

QString texto_estado(const EstadoPaquete& e) {
  // Any state not listed here reads "No disponible".
  if (e.estado == "activo") return QStringLiteral("Activo");
  if (e.estado == "agotado") {
    // For example, 1 of 1 gives "Descargado 1 de 1".
    return QStringLiteral("Descargado %1 de %2").arg(e.descargas_actuales).arg(e.limite_descargas);
  }
  if (e.estado == "caducado") return QStringLiteral("Caducado");
  if (e.estado == "revocado") return QStringLiteral("Revocado");
  return QStringLiteral("No disponible");
}

}  // namespace velquin::views::dashboard
