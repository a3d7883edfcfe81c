#include "views/dashboard_vault_detalle.h"

#include "kit/disposicion.h"
#include "kit/fuentes.h"
#include "kit/icono.h"
#include "kit/tema.h"
#include "kit/texto.h"
#include "views/dashboard_consultas.h"
#include "views/dashboard_palette.h"
#include "views/dashboard_tabs.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTableWidget>

namespace velquin::views::dashboard {

namespace {

using namespace material;
using Reloj = std::chrono::steady_clock;

// States older than this are asked for again when a row is selected.
constexpr std::chrono::milliseconds kVigencia{5000};
std::optional<std::chrono::milliseconds> vigencia_pruebas;

}  // namespace

void DetalleBoveda::vigencia_en_pruebas(std::optional<std::chrono::milliseconds> vigencia) {
  vigencia_pruebas = vigencia;
}

DetalleBoveda::DetalleBoveda(dashboard::Panel& panel, QTableWidget* tabla)
    : panel_(panel), tabla_(tabla) {
  setObjectName(QStringLiteral("detalle_paquete"));
  setAccessibleName(QStringLiteral("Estado del envío seleccionado"));
  fondo(con_opacidad(WHITE, 0.05)).radio(12).relleno(QMargins(16, 10, 16, 10));
  auto* l = fila(this, 16);
  estado_ = texto(QString(), 14, WHITE, QFont::Bold);
  estado_->setObjectName(QStringLiteral("estado_paquete"));
  descargas_ = texto(QString(), 13, WHITE70);
  descargas_->setObjectName(QStringLiteral("descargas_paquete"));
  // A quiet mark, small enough to leave the expiry its room in a narrow window; its words are
  // in the tooltip and for a screen reader.
  sin_actualizar_ = new Icono(QStringLiteral("SYNC_PROBLEM_ROUNDED"), 16, TEXT_MUTED);
  sin_actualizar_->setObjectName(QStringLiteral("estado_sin_actualizar"));
  sin_actualizar_->setAccessibleName(QStringLiteral("Estado sin actualizar"));
  sin_actualizar_->setToolTip(QStringLiteral(
      "Estado sin actualizar: no se ha podido consultar el servidor. Es el último estado "
      "conocido."));
  sin_actualizar_->hide();
  caducidad_ = texto(QString(), 13, TEXT_MUTED);
  caducidad_->setObjectName(QStringLiteral("caducidad_paquete"));
  caducidad_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  l->addWidget(estado_, 0, Qt::AlignVCenter);
  l->addWidget(descargas_, 0, Qt::AlignVCenter);
  l->addWidget(caducidad_, 1, Qt::AlignVCenter);
  l->addWidget(sin_actualizar_, 0, Qt::AlignVCenter);
  revocar_ = boton_relleno(QStringLiteral("Revocar"), QStringLiteral("BLOCK"),
                           con_opacidad(RED_700, 0.8), WHITE);
  revocar_->setObjectName(QStringLiteral("boton_revocar_boveda"));
  revocar_->radio(10);
  l->addWidget(revocar_, 0, Qt::AlignVCenter);

  // The freshest state known at once; asked for again when it has grown old (unless a call
  // that runs is about to bring it).
  QObject::connect(tabla_, &QTableWidget::itemSelectionChanged, this, [this] {
    mostrar();
    if (id_seleccionado() && !en_curso_ && estados_viejos()) actualizar();
  });
  // A keyboard user moving into the table selects the row the cursor lands on.
  QObject::connect(tabla_, &QTableWidget::currentCellChanged, this, [this](int fila, int) {
    if (fila >= 0 && !tabla_->selectionModel()->isRowSelected(fila, {})) tabla_->selectRow(fila);
  });
  QObject::connect(revocar_, &QAbstractButton::clicked, this, [this] {
    const auto id = id_seleccionado();
    if (!id) return;
    pedir_revocacion(panel_, revocar_, *id, [this](Revocacion) { actualizar(); });
  });
  mostrar();
}

std::optional<std::string> DetalleBoveda::id_seleccionado() const {
  const auto filas =
      tabla_->selectionModel() ? tabla_->selectionModel()->selectedRows(1) : QModelIndexList{};
  if (filas.isEmpty()) return std::nullopt;
  const QTableWidgetItem* item = tabla_->item(filas.first().row(), 1);
  if (!item) return std::nullopt;
  return item->data(Qt::UserRole).toString().toStdString();
}

bool DetalleBoveda::estados_viejos() const {
  if (!sabido_en_) return true;
  return Reloj::now() - *sabido_en_ >= vigencia_pruebas.value_or(kVigencia);
}

void DetalleBoveda::showEvent(QShowEvent* evento) {
  Caja::showEvent(evento);
  // The tab has come into view (or the strip with it): the server may have moved on.
  actualizar();
}

bool DetalleBoveda::event(QEvent* evento) {
  // The window passes its activation on to the widgets that show; back in the window, the
  // user may come from the recipient's page.
  if (evento->type() == QEvent::WindowActivate && isVisible()) actualizar();
  return Caja::event(evento);
}

void DetalleBoveda::cargar(const std::vector<std::string>& ids) {
  ids_ = ids;
  ++generacion_;
  if (ids_.empty()) {
    estados_.clear();
    sabido_en_.reset();
    fallo_ = false;
  }
  actualizar();
  mostrar();
}

void DetalleBoveda::actualizar() {
  if (ids_.empty()) return;
  if (en_curso_) {
    pendiente_ = true;
    return;
  }
  pedir();
}

void DetalleBoveda::pedir() {
  en_curso_ = true;
  pendiente_ = false;
  const int esta = generacion_;
  Consultas::de(panel_).estados(ids_, this, [this, esta](Estados r) {
    en_curso_ = false;
    // Rows that changed meanwhile have asked again already.
    if (esta == generacion_) {
      fallo_ = !r;
      if (r) {
        estados_.clear();
        for (auto& e : *r) estados_[e.id] = e;
        sabido_en_ = Reloj::now();
      }
    }
    if (pendiente_ && !ids_.empty()) pedir();
    mostrar();
  });
  mostrar();
}

void DetalleBoveda::mostrar() {
  const auto id = id_seleccionado();
  revocar_->setEnabled(false);
  descargas_->clear();
  caducidad_->clear();
  sin_actualizar_->hide();
  if (!id) {
    estado_->setText(QStringLiteral("Selecciona un envío para ver su estado."));
    estado_->setFont(fuente(13));
    revocar_->hide();
    return;
  }
  estado_->setFont(fuente(14, QFont::Bold));
  revocar_->show();
  const auto it = estados_.find(*id);
  if (it == estados_.end()) {
    if (en_curso_) {
      estado_->setText(QStringLiteral("Consultando…"));
    } else if (fallo_) {
      estado_->setText(QStringLiteral("Sin conexión"));
    } else {
      estado_->setText(QStringLiteral("Sin datos en el servidor"));
    }
    return;
  }
  const EstadoPaquete& e = it->second;
  estado_->setText(texto_estado(e));
  descargas_->setText(
      QStringLiteral("Descargas: %1 de %2").arg(e.descargas_actuales).arg(e.limite_descargas));
  caducidad_->setText(texto_caducidad(e.expira_en));
  sin_actualizar_->setVisible(fallo_);
  revocar_->setEnabled(e.estado == "activo");
}

}  // namespace velquin::views::dashboard
