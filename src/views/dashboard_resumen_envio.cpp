/*
 * Builds the send result's summary: a wrapped line with the expiry and the download limit, and a
 * Revocar button for the package most recently shown. mostrar records the package ID, rewrites the
 * line and re-enables the button. A revocation's callback changes the summary only if that same
 * package is still shown. lista_descargas builds the allowed-downloads picker and copies its look
 * from another combo box.
 */
#include "views/dashboard_resumen_envio.h"

#include "kit/boton.h"
#include "kit/disposicion.h"
#include "kit/icono.h"
#include "kit/lista_desplegable.h"
#include "kit/tema.h"
#include "kit/texto.h"
#include "views/dashboard_consultas.h"
#include "views/dashboard_palette.h"
#include "views/dashboard_tabs.h"

#include <QBoxLayout>
#include <QLabel>
#include <QListView>

namespace velquin::views::dashboard {

namespace {
using namespace material;
}

// Copies font, maximum width, minimum height, size policy and style sheet from `como`, so the two
// lists match. The options are 1, 3, 5 and 10, each with its number as item data, and the first is
// selected.
QComboBox* lista_descargas(QBoxLayout* caja, QComboBox* como) {
  auto* etiqueta = texto(QStringLiteral("Descargas permitidas"), 13, WHITE, QFont::Bold);
  caja->addWidget(etiqueta);
  auto* fila_lista = new QHBoxLayout;
  fila_lista->setContentsMargins(0, 0, 0, 0);
  fila_lista->setSpacing(10);
  fila_lista->addWidget(new Icono(QStringLiteral("DOWNLOAD"), 24, ACCENT_GLOW), 0,
                        Qt::AlignVCenter);
  auto* lista = new ListaDesplegable(TEXT_MUTED);
  lista->setObjectName(QStringLiteral("opciones_descargas"));
  lista->setAccessibleName(QStringLiteral("Descargas permitidas"));
  for (int n : {1, 3, 5, 10}) lista->addItem(QString::number(n), n);
  lista->setCurrentIndex(0);
  lista->setFont(como->font());
  lista->setMaximumWidth(como->maximumWidth());
  lista->setMinimumHeight(como->minimumHeight());
  lista->setSizePolicy(como->sizePolicy());
  lista->setView(new QListView);
  lista->setStyleSheet(como->styleSheet());
  fila_lista->addWidget(lista, 1, Qt::AlignVCenter);
  caja->addLayout(fila_lista);
  etiqueta->setBuddy(lista);
  return lista;
}

ResumenEnvio::ResumenEnvio(Panel& panel) : panel_(panel) {
  setObjectName(QStringLiteral("resumen_envio"));
  auto* l = columna(this, 8);
  texto_ = texto(QString(), 12, WHITE70);
  texto_->setObjectName(QStringLiteral("texto_resumen_envio"));
  texto_->setAlignment(Qt::AlignHCenter);
  texto_->setWordWrap(true);
  l->addWidget(texto_);
  revocar_ = boton_relleno(QStringLiteral("Revocar"), QStringLiteral("BLOCK"),
                           con_opacidad(RED_700, 0.8), WHITE);
  revocar_->setObjectName(QStringLiteral("boton_revocar_resultado"));
  revocar_->radio(10);
  l->addWidget(revocar_, 0, Qt::AlignHCenter);
  QObject::connect(revocar_, &QAbstractButton::clicked, this, [this] {
    // The ID is copied at click time, so the callback can tell whether the package shown has
    // changed meanwhile.
    const std::string id = id_;
    pedir_revocacion(panel_, revocar_, id, [this, id](Revocacion r) {
      // Only a successful revocation of the package still shown changes the text;
      // pedir_revocacion's bar reports every other outcome.
      if (id != id_ || r != Revocacion::revocado) return;
      texto_->setText(QStringLiteral("Paquete revocado: tu contacto ya no podrá descargarlo."));
      revocar_->setEnabled(false);
    });
  });
}

void ResumenEnvio::mostrar(const DatosEnvio& datos) {
  id_ = datos.id_paquete;
  const QString caducidad = texto_caducidad(datos.expira_en);
  // 1 gives the singular; 3 gives "3 descargas permitidas".
  const QString limite =
      datos.limite_descargas == 1
          ? QStringLiteral("1 descarga permitida")
          : QStringLiteral("%1 descargas permitidas").arg(datos.limite_descargas);
  // For example, "caduca el 18/12/2026 a las 15:25 · 3 descargas permitidas"; when the expiry
  // cannot be read, only the limit is shown.
  QString linea = caducidad.isEmpty() ? limite : caducidad + QStringLiteral(" · ") + limite;
  // The line is never empty, because the limit text always has characters, so its first letter can
  // be made upper case.
  linea[0] = linea[0].toUpper();
  texto_->setText(linea);
  // Each new package re-enables the button that an earlier revocation disabled.
  revocar_->setEnabled(true);
}

}  // namespace velquin::views::dashboard
