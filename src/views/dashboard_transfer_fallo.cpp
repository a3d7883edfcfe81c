/*
 * Builds the red notice under the file card, which shows why a pick cannot be sent or why a send
 * failed. When the failed send left an encrypted copy beside the file, it adds a line with the
 * copy's size and a button that deletes the copy on a worker. A version counter rises on each new
 * message or clear, so a deletion that finishes later only posts the bar instead of changing a
 * notice that now belongs to another pick or send. A process-wide accessibility factory exposes
 * the notice to screen readers as an alert. atender() must run before the delete button does
 * anything.
 */
#include "views/dashboard_transfer_fallo.h"

#include "controllers/app_controller.h"
#include "kit/accesibilidad.h"
#include "kit/boton.h"
#include "kit/disposicion.h"
#include "kit/fuentes.h"
#include "kit/icono.h"
#include "kit/tema.h"
#include "kit/texto.h"
#include "views/dashboard_tabs.h"
#include "views/en_segundo_plano.h"
#include "views/formato_progreso.h"
#include "views/main_window.h"

#include <QAccessibleWidget>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cerrno>
#include <iostream>

namespace velquin::views::dashboard {

using namespace material;

namespace {

// An alert named by its sentence, described by the line about the package.
class AvisoAccesible : public QAccessibleWidget {
 public:
  explicit AvisoAccesible(AvisoTarjeta* a) : QAccessibleWidget(a, QAccessible::AlertMessage) {}
  // The name is the visible sentence; the description is the copy line, or empty while that line
  // is hidden.
  [[nodiscard]] QString text(QAccessible::Text t) const override {
    const auto* a = static_cast<const AvisoTarjeta*>(widget());
    if (t == QAccessible::Name) return a->mensaje();
    if (t == QAccessible::Description) return a->linea_copia();
    return QAccessibleWidget::text(t);
  }
};

// The class name must match and the cast must succeed; any other object gets nullptr from this
// factory.
QAccessibleInterface* interfaz_del_aviso(const QString& clase, QObject* o) {
  if (clase == QLatin1String(AvisoTarjeta::staticMetaObject.className()) &&
      qobject_cast<AvisoTarjeta*>(o)) {
    return new AvisoAccesible(static_cast<AvisoTarjeta*>(o));
  }
  return nullptr;
}

// Why a removal failed, in the user's words.
QString causa_borrado(const std::error_code& e) {
  // The common errno values get a plain phrase; any other value shows the system's own message in
  // brackets.
  switch (e.value()) {
    case EACCES:
      return QStringLiteral("no tienes permiso para borrar en esa carpeta");
    case EPERM:
      return QStringLiteral("el sistema no permite borrarla");
    case EROFS:
      return QStringLiteral("la carpeta es de solo lectura");
    case EBUSY:
      return QStringLiteral("el archivo está en uso");
    default:
      return QStringLiteral("error del sistema (%1)").arg(QString::fromStdString(e.message()));
  }
}

}  // namespace

QString texto_copia_dejada(std::uint64_t bytes) {
  return QStringLiteral("Se ha dejado una copia cifrada de %1 MB junto al archivo")
      .arg(megas_un_decimal(bytes));
}

AvisoTarjeta::AvisoTarjeta(QWidget* parent) : Caja(parent) {
  // The static local makes the factory install only once, on the first notice built, however many
  // notices exist.
  static const bool interfaz_instalada = [] {
    QAccessible::installFactory(&interfaz_del_aviso);
    return true;
  }();
  (void)interfaz_instalada;
  setObjectName(QStringLiteral("aviso_tarjeta"));
  fondo(con_opacidad(RED_400, 0.08)).borde(1, con_opacidad(RED_400, 0.35)).radio(12).relleno(12);

  // A row with the icon and the sentence, then the copy line and its button; both of those and the
  // notice itself start hidden.
  auto* l = columna(this, 8);
  auto* linea = new QHBoxLayout;
  linea->setContentsMargins(0, 0, 0, 0);
  linea->setSpacing(8);
  icono_ = new Icono(QStringLiteral("ERROR_OUTLINE"), 18, RED_400);
  icono_->setObjectName(QStringLiteral("icono_aviso_tarjeta"));
  linea->addWidget(icono_, 0, Qt::AlignTop);
  mensaje_ = new Parrafo(QString(), fuente(13), RED_400, 1000);
  mensaje_->setObjectName(QStringLiteral("texto_aviso_tarjeta"));
  linea->addWidget(mensaje_, 1);
  l->addLayout(linea);

  copia_ = new Parrafo(QString(), fuente(12), WHITE70, 1000);
  copia_->setObjectName(QStringLiteral("texto_copia_cifrada"));
  l->addWidget(copia_);
  borrar_ = boton_relleno(QStringLiteral("Borrar la copia cifrada"),
                          QStringLiteral("DELETE_OUTLINE"), con_opacidad(WHITE, 0.1), WHITE);
  borrar_->setObjectName(QStringLiteral("boton_borrar_copia"));
  borrar_->radio(10);
  l->addWidget(borrar_, 0, Qt::AlignLeft);
  copia_->hide();
  borrar_->hide();
  hide();
}

void AvisoTarjeta::atender(dashboard::Panel& panel) {
  panel_ = &panel;
  connect(borrar_, &QAbstractButton::clicked, this, [this] { borrar_copia(); });
}

// Same as a failure with no copy left, plus an alert event so a screen reader reads the sentence.
void AvisoTarjeta::mostrar_rechazo(const QString& motivo) {
  mostrar_fallo(motivo, std::nullopt);
  anunciar(this, QAccessible::Alert);
}

void AvisoTarjeta::mostrar_fallo(const QString& mensaje,
                                 const std::optional<PaqueteDejado>& dejado) {
  // Any deletion still running for the previous message now finds a different version and leaves
  // this notice alone.
  ++version_;
  mensaje_->setText(mensaje);
  dejado_ = dejado;
  if (dejado_) {
    copia_->setText(texto_copia_dejada(dejado_->tamano_bytes));
    copia_->show();
    borrar_->setEnabled(true);
    borrar_->show();
  } else {
    quitar_copia();
  }
  show();
}

// Also bumps the version, so a deletion finishing after the clear cannot bring the copy line back.
void AvisoTarjeta::limpiar() {
  ++version_;
  dejado_.reset();
  mensaje_->setText(QString());
  quitar_copia();
  hide();
}

QString AvisoTarjeta::mensaje() const { return mensaje_->text(); }

QString AvisoTarjeta::linea_copia() const {
  return copia_->isHidden() ? QString() : copia_->text();
}

void AvisoTarjeta::quitar_copia() {
  copia_->setText(QString());
  copia_->hide();
  borrar_->hide();
}

void AvisoTarjeta::borrar_copia() {
  // A disabled button means a deletion is already running, which keeps a double click from
  // starting a second one.
  if (!dejado_ || !panel_ || !borrar_->isEnabled()) return;
  borrar_->setEnabled(false);
  // The copy, its name and the version are taken now, because dejado_ and version_ can change
  // before the worker returns.
  const PaqueteDejado dejado = *dejado_;
  const QString nombre = QFileInfo(QString::fromStdString(dejado.ruta)).fileName();
  const int version = version_;
  // Removing 1 GiB takes ext4 up to a second: on a worker.
  en_segundo_plano(
      this,
      [controlador = panel_->controlador, dejado] {
        return controlador->borrar_paquete_dejado(dejado);
      },
      [this, nombre, version](const ResultadoBorradoPaquete& r) {
        // A notice that has moved on to a new pick or send meanwhile is left alone; only the
        // bar tells.
        al_borrar(r, nombre, version == version_);
      });
}

void AvisoTarjeta::al_borrar(const ResultadoBorradoPaquete& r, const QString& nombre,
                             bool vigente) {
  // Each outcome posts the bar. A failure keeps the line and re-enables the button only while the
  // notice is current, so the user can try again.
  VentanaPrincipal& ventana = panel_->page;
  switch (r.estado) {
    case BorradoPaquete::borrado:
      ventana.notificar(QStringLiteral("Se ha borrado la copia cifrada."), GREEN);
      break;
    case BorradoPaquete::ya_no_estaba:
      ventana.notificar(QStringLiteral("La copia cifrada ya no estaba junto al archivo."),
                        GREY_800);
      break;
    case BorradoPaquete::es_otro:
      ventana.notificar(QStringLiteral("No se ha borrado nada: %1 ya no es la copia cifrada de "
                                       "este envío.")
                            .arg(nombre),
                        AMBER);
      break;
    case BorradoPaquete::fallo:
      std::cout << "No se pudo borrar la copia cifrada " << nombre.toStdString() << ": "
                << r.error.message() << std::endl;
      ventana.notificar(QStringLiteral("No se ha podido borrar la copia cifrada: %1.")
                            .arg(causa_borrado(r.error)),
                        RED);
      // The line and the button stay, for another try.
      if (vigente) borrar_->setEnabled(true);
      panel_->refrescar();
      return;
  }
  // Once the copy is deleted, missing, or replaced by another file, nothing is left to delete, so
  // a current notice drops the line.
  if (vigente) {
    dejado_.reset();
    quitar_copia();
  }
  panel_->refrescar();
}

}  // namespace velquin::views::dashboard
