#include "views/dashboard_vault_detalle.h"

#include "kit/disposicion.h"
#include "kit/fuentes.h"
#include "kit/tema.h"
#include "kit/texto.h"
#include "views/dashboard_consultas.h"
#include "views/dashboard_palette.h"
#include "views/dashboard_tabs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTableWidget>

namespace velquin::views::dashboard {

namespace {
using namespace material;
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
  caducidad_ = texto(QString(), 13, TEXT_MUTED);
  caducidad_->setObjectName(QStringLiteral("caducidad_paquete"));
  caducidad_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  l->addWidget(estado_, 0, Qt::AlignVCenter);
  l->addWidget(descargas_, 0, Qt::AlignVCenter);
  l->addWidget(caducidad_, 1, Qt::AlignVCenter);
  revocar_ = boton_relleno(QStringLiteral("Revocar"), QStringLiteral("BLOCK"),
                           con_opacidad(RED_700, 0.8), WHITE);
  revocar_->setObjectName(QStringLiteral("boton_revocar_boveda"));
  revocar_->radio(10);
  l->addWidget(revocar_, 0, Qt::AlignVCenter);

  QObject::connect(tabla_, &QTableWidget::itemSelectionChanged, this, [this] { mostrar(); });
  // A keyboard user moving into the table selects the row the cursor lands on.
  QObject::connect(tabla_, &QTableWidget::currentCellChanged, this, [this](int fila, int) {
    if (fila >= 0 && !tabla_->selectionModel()->isRowSelected(fila, {})) tabla_->selectRow(fila);
  });
  QObject::connect(revocar_, &QAbstractButton::clicked, this, [this] {
    const auto id = id_seleccionado();
    if (!id) return;
    pedir_revocacion(panel_, revocar_, *id, [this](Revocacion) {
      std::vector<std::string> ids;
      for (const auto& [k, v] : estados_) ids.push_back(k);
      if (const auto sel = id_seleccionado()) ids.push_back(*sel);
      cargar(ids);
    });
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

void DetalleBoveda::cargar(const std::vector<std::string>& ids) {
  const int esta = ++consulta_;
  consultando_ = true;
  mostrar();
  Consultas::de(panel_).estados(ids, this, [this, esta](Estados r) {
    if (esta != consulta_) return;
    consultando_ = false;
    sin_conexion_ = !r;
    estados_.clear();
    if (r) {
      for (auto& e : *r) estados_[e.id] = e;
    }
    mostrar();
  });
}

void DetalleBoveda::mostrar() {
  const auto id = id_seleccionado();
  revocar_->setEnabled(false);
  descargas_->clear();
  caducidad_->clear();
  if (!id) {
    estado_->setText(QStringLiteral("Selecciona un envío para ver su estado."));
    estado_->setFont(fuente(13));
    revocar_->hide();
    return;
  }
  estado_->setFont(fuente(14, QFont::Bold));
  revocar_->show();
  if (consultando_) {
    estado_->setText(QStringLiteral("Consultando…"));
    return;
  }
  if (sin_conexion_) {
    estado_->setText(QStringLiteral("Sin conexión"));
    return;
  }
  const auto it = estados_.find(*id);
  if (it == estados_.end()) {
    estado_->setText(QStringLiteral("Sin datos en el servidor"));
    return;
  }
  const EstadoPaquete& e = it->second;
  estado_->setText(texto_estado(e));
  descargas_->setText(
      QStringLiteral("Descargas: %1 de %2").arg(e.descargas_actuales).arg(e.limite_descargas));
  caducidad_->setText(texto_caducidad(e.expira_en));
  revocar_->setEnabled(e.estado == "activo");
}

}  // namespace velquin::views::dashboard
