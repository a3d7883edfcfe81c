/*
 * Drives real widgets for GUI tests the way a user would. Clicks go only to visible, enabled
 * buttons, and typing goes key by key into a field's focused editor. Waiting polls with
 * QTest::qWaitFor until a deadline instead of sleeping. esperar is the base of esperar_quieto and
 * esperar_ruta.
 */
#include "gui_util.h"

#include "kit/barra_notificacion.h"
#include "kit/campo_texto.h"
#include "kit/texto.h"
#include "views/main_window.h"

#include <QApplication>
#include <QList>
#include <QTest>

#include <utility>

namespace velquin::test {

bool clic(QAbstractButton* b) {
  if (!b) return false;
  // A hidden or disabled button is refused and false is returned, so a test cannot press what a
  // user could not.
  if (!b->isVisible() || !b->isEnabled()) return false;
  QTest::mouseClick(b, Qt::LeftButton);
  return true;
}

void escribir(views::CampoTexto* campo, const QString& texto) {
  if (!campo) {
    ADD_FAILURE() << "no field to type into";
    return;
  }
  // Focusing first makes keyClicks reach the editor with its focus handlers already run, as with
  // real typing.
  campo->editor()->setFocus();
  QTest::keyClicks(campo->editor(), texto);
}

bool esperar(const std::function<bool()>& condicion, int ms) {
  return QTest::qWaitFor(condicion, ms);
}

bool esperar_quieto(const QWidget& raiz, int ms) {
  QList<QRect> antes;
  return esperar(
      [&] {
        // Each poll flushes pending layout requests, then compares every widget's geometry with
        // the previous poll. The first poll always differs from the empty list, so settling takes
        // at least two polls.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QList<QRect> ahora{raiz.geometry()};
        for (const QWidget* w : raiz.findChildren<QWidget*>()) ahora << w->geometry();
        const bool quieto = ahora == antes;
        antes = std::move(ahora);
        return quieto;
      },
      ms);
}

bool esperar_ruta(const views::VentanaPrincipal& v, const QString& ruta, int ms) {
  return esperar([&] { return v.route() == ruta && v.pantalla() && v.pantalla()->isVisible(); },
                 ms);
}

QString texto_barra(const views::VentanaPrincipal& v) {
  views::BarraNotificacion* b = v.barra();
  return (b && b->isVisible()) ? b->texto() : QString();
}

bool tiene_tinta(const QImage& img) {
  const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    const auto* fila = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x) {
      // This returns at the first pixel whose alpha is above zero; an empty image yields false.
      if (qAlpha(fila[x]) > 0) return true;
    }
  }
  return false;
}

}  // namespace velquin::test
