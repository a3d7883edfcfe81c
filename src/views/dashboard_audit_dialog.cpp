/*
 * Builds the audit dialog's card inside the layer that CapaDialogo provides: a title row, a black
 * console box holding a read-only monospaced text view, and a right-aligned close button.
 * set_muestra fills the view and muestra reads it back. abrir rewinds the view to its start, but
 * only when the dialog opens from closed, and then passes on to the layer's own abrir. The Tab
 * stops are the text view and then the close button, so focus cycles between just those two.
 */
#include "views/dashboard_audit_dialog.h"

#include "kit/boton.h"
#include "kit/caja.h"
#include "kit/disposicion.h"
#include "kit/icono.h"
#include "kit/tema.h"
#include "kit/texto.h"
#include "views/dashboard_palette.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace velquin::views::dashboard {

using namespace material;

// The veil is black at 0.54 opacity, which dims the window around the card.
DialogoAuditoria::DialogoAuditoria(QWidget* duena)
    : CapaDialogo(duena, QAccessible::Dialog, QStringLiteral("Auditoría de Carga Útil"),
                  con_opacidad(BLACK, 0.54)) {
  Caja* caja = tarjeta();
  caja->setObjectName(QStringLiteral("dialogo_prueba_tarjeta"));
  caja->fondo(BG_CARD).radio(28).relleno(QMargins(24, 24, 24, 16));
  auto* l = columna(caja, 16);

  auto* titulo = new QWidget;
  auto* lt = fila(titulo, 10);
  lt->addWidget(new Icono(QStringLiteral("TERMINAL"), 24, GREEN_400), 0, Qt::AlignVCenter);
  lt->addWidget(texto(QStringLiteral("Auditoría de Carga Útil"), 20, WHITE, QFont::Bold), 0,
                Qt::AlignVCenter);
  lt->addStretch(1);
  l->addWidget(titulo);

  auto* consola = new Caja;
  consola->setObjectName(QStringLiteral("dialogo_prueba_consola"));
  consola->fondo(BLACK).relleno(15).radio(10).borde(1, con_opacidad(GREEN_400, 0.3));
  // The console keeps a fixed 550×250 size; longer samples scroll vertically inside it.
  consola->setFixedSize(550, 250);
  auto* lc = columna(consola, 8);
  auto* explica =
      texto(QStringLiteral("Esto es exactamente lo único que recibe el servidor."), 12, WHITE70);
  lc->addWidget(explica);
  lc->addWidget(divisor(1, WHITE24));
  texto_codigo_cifrado_ = new QPlainTextEdit;
  texto_codigo_cifrado_->setObjectName(QStringLiteral("texto_codigo_cifrado"));
  // Screen readers announce the view with the explanation line's text.
  texto_codigo_cifrado_->setAccessibleName(explica->text());
  // Tab moves focus on instead of staying in the view, so the layer's cycle can reach the close
  // button.
  texto_codigo_cifrado_->setTabChangesFocus(true);
  texto_codigo_cifrado_->setReadOnly(true);
  texto_codigo_cifrado_->setFrameShape(QFrame::NoFrame);
  // Base64 has no spaces, so word wrapping would leave one unbroken line; with the horizontal bar
  // off, lines break at any character instead.
  texto_codigo_cifrado_->setWordWrapMode(QTextOption::WrapAnywhere);
  texto_codigo_cifrado_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  texto_codigo_cifrado_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                                 Qt::TextSelectableByKeyboard);
  QFont mono(QStringLiteral("Courier"));
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(11);
  texto_codigo_cifrado_->setFont(mono);
  QPalette pal = texto_codigo_cifrado_->palette();
  // The transparent base and the viewport's disabled auto-fill let the console's black background
  // show through.
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, GREEN_400);
  pal.setColor(QPalette::Highlight, con_opacidad(GREEN_400, 0.3));
  pal.setColor(QPalette::HighlightedText, GREEN_400);
  texto_codigo_cifrado_->setPalette(pal);
  texto_codigo_cifrado_->viewport()->setAutoFillBackground(false);
  // With no document margin, the text lines up with the console's 15-pixel padding.
  texto_codigo_cifrado_->document()->setDocumentMargin(0);
  lc->addWidget(texto_codigo_cifrado_, 1);
  l->addWidget(consola);

  cerrar_ = boton_texto(QStringLiteral("Cerrar"), QString(), TEXT_MUTED);
  cerrar_->setObjectName(QStringLiteral("boton_cerrar_auditoria"));
  auto* acciones = new QWidget;
  auto* la = new QHBoxLayout(acciones);
  la->setContentsMargins(0, 0, 0, 0);
  la->addStretch(1);
  la->addWidget(cerrar_);
  l->addWidget(acciones);
  connect(cerrar_, &QAbstractButton::clicked, this, &DialogoAuditoria::cerrar);
  set_paradas({texto_codigo_cifrado_, cerrar_});
}

void DialogoAuditoria::set_muestra(const QString& base64) {
  texto_codigo_cifrado_->setPlainText(base64);
}

QString DialogoAuditoria::muestra() const { return texto_codigo_cifrado_->toPlainText(); }

void DialogoAuditoria::abrir(QWidget* origen) {
  // An open dialog is not rewound, so reopening it keeps the reader's place.
  if (!abierta()) texto_codigo_cifrado_->moveCursor(QTextCursor::Start);
  // With no origin given, the widget that holds focus now gets it back on close.
  CapaDialogo::abrir(origen ? origen : QApplication::focusWidget());
}

}  // namespace velquin::views::dashboard
