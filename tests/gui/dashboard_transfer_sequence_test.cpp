// The transfer tab from one send to the next: the last send's results leave the screen once
// another file is picked, and the keyboard focus stays in the tab while a send runs and lands
// on something sensible when it ends.

#include "dashboard_test_fixture.h"
#include "kit/boton.h"
#include "kit/caja.h"
#include "kit/campo_texto.h"
#include "lector_accesible.h"
#include "random_bytes.h"
#include "service_names.h"

#include <QAccessible>
#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QToolTip>
#include <QUrl>

#include <functional>
#include <utility>

namespace velquin::test {
namespace {

using views::Boton;
using views::Caja;
using views::CampoTexto;

// Every text the accessible tree under `i` carries (names, values, descriptions).
void textos_accesibles(QAccessibleInterface* i, QStringList& textos, int profundidad = 0) {
  if (!i || !i->isValid() || profundidad > 60) return;
  for (const QAccessible::Text t :
       {QAccessible::Name, QAccessible::Value, QAccessible::Description})
    textos << i->text(t);
  for (int k = 0; k < i->childCount(); ++k) textos_accesibles(i->child(k), textos, profundidad + 1);
}

class DashboardSequenceTest : public DashboardTest {
 protected:
  void TearDown() override {
    if (ventana) (void)esperar([this] { return !ventana->envio_en_curso(); }, 30000);
    DashboardTest::TearDown();
  }

  void abrir_transferencia() {
    abrir();
    ventana->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(ventana.get()));
    ASSERT_TRUE(pulsar(w<Boton>(QStringLiteral("menu_transfer"))));
  }

  std::string archivo(const std::string& nombre, std::size_t bytes = 4096) {
    const std::string ruta = dir_.file(nombre);
    write_file(ruta, random_bytes(bytes, 3));
    return ruta;
  }

  // Drops `ruta` on the step-1 card, as a file manager would.
  void soltar(const std::string& ruta) {
    auto* tarjeta = w<Caja>(QStringLiteral("tarjeta_paso1"));
    QMimeData datos;
    datos.setUrls({QUrl::fromLocalFile(QString::fromStdString(ruta))});
    const QPoint centro = tarjeta->rect().center();
    QDragEnterEvent entrar(centro, Qt::CopyAction, &datos, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tarjeta, &entrar);
    QDropEvent soltado(QPointF(centro), Qt::CopyAction, &datos, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tarjeta, &soltado);
  }

  // The names Tab visits from `desde` on, until the focus comes back to a name seen.
  QStringList recorrido_desde(QWidget* desde, int maximo = 40) {
    desde->setFocus(Qt::TabFocusReason);
    QStringList vistos{desde->objectName()};
    for (int i = 0; i < maximo; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* f = QApplication::focusWidget();
      const QString nombre = f ? f->objectName() : QStringLiteral("<none>");
      if (vistos.contains(nombre)) break;
      vistos << nombre;
    }
    return vistos;
  }

  QString foco() {
    QWidget* f = QApplication::focusWidget();
    return f ? f->objectName() : QStringLiteral("<none>");
  }

  QWidget* panel() { return w<QWidget>(QStringLiteral("panel_resultados")); }
  QString id() { return w<CampoTexto>(QStringLiteral("texto_id"))->text(); }
  QString llave() { return w<CampoTexto>(QStringLiteral("texto_llave"))->text(); }
};

TEST_F(DashboardSequenceTest, ANewPickTakesTheLastSendsResultsOffTheScreen) {
  LectorAccesible lector;
  abrir_transferencia();
  ASSERT_TRUE(elegir(archivo("primero.pdf")));

  const struct {
    const char* como;
    std::function<void(const std::string&)> elegir;
  } formas[] = {
      {"through the dialog", [this](const std::string& r) { ASSERT_TRUE(elegir(r)); }},
      {"dropped on the card", [this](const std::string& r) { soltar(r); }},
  };
  int n = 0;
  for (const auto& forma : formas) {
    SCOPED_TRACE(forma.como);
    ASSERT_TRUE(enviar());
    ASSERT_TRUE(panel()->isVisible());
    const QString id_viejo = id();
    const QString llave_vieja = llave();
    ASSERT_EQ(id_viejo.size(), 36);
    ASSERT_EQ(llave_vieja.size(), 16);
    // The focus is in the panel (on the ID) when the next file comes in.
    ASSERT_TRUE(panel()->isAncestorOf(QApplication::focusWidget())) << foco().toStdString();

    forma.elegir(archivo("siguiente" + std::to_string(++n) + ".pdf"));
    EXPECT_EQ(w<QLabel>(QStringLiteral("texto_nombre_archivo"))->text(),
              QStringLiteral("siguiente%1.pdf").arg(n));
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_TRUE(w<QAbstractButton>(QStringLiteral("boton_enviar"))->isEnabled());

    // Neither the ID nor the key is left anywhere: not in a widget, not for a screen reader.
    for (const QLineEdit* e : ventana->findChildren<QLineEdit*>()) {
      EXPECT_NE(e->text(), id_viejo) << e->objectName().toStdString();
      EXPECT_NE(e->text(), llave_vieja) << e->objectName().toStdString();
    }
    for (const QLabel* l : ventana->findChildren<QLabel*>()) {
      EXPECT_FALSE(l->text().contains(id_viejo)) << l->objectName().toStdString();
    }
    QStringList textos;
    textos_accesibles(QAccessible::queryAccessibleInterface(ventana.get()), textos);
    for (const QString& t : textos) {
      EXPECT_FALSE(t.contains(id_viejo)) << t.toStdString();
      EXPECT_FALSE(t.contains(llave_vieja)) << t.toStdString();
    }

    // The focus left the panel for the browse button, and Tab reaches none of its actions.
    EXPECT_FALSE(panel()->isAncestorOf(QApplication::focusWidget())) << foco().toStdString();
    const QStringList recorrido = recorrido_desde(w<QWidget>(QStringLiteral("boton_seleccionar")));
    for (const char* accion :
         {"texto_id_editor", "boton_copiar_id", "texto_llave_editor", "boton_copiar_llave",
          "boton_copiar_web", "boton_copiar_enlace_completo", "boton_copiar_enlace_sin_llave",
          "boton_prueba_cifrado", "boton_revocar_resultado"}) {
      EXPECT_FALSE(recorrido.contains(QString::fromLatin1(accion)))
          << accion << " in " << recorrido.join(QStringLiteral(", ")).toStdString();
    }
  }

  // The next send shows its own results.
  ASSERT_TRUE(enviar());
  ASSERT_TRUE(panel()->isVisible());
  EXPECT_EQ(id().size(), 36);
  EXPECT_TRUE(backend_->object_bytes(kBucket, id().toStdString()).has_value());
}

// The focused widget as a screen reader has it: its role and its name.
std::pair<QAccessible::Role, QString> lectura_del_foco() {
  QWidget* f = QApplication::focusWidget();
  QAccessibleInterface* i = f ? QAccessible::queryAccessibleInterface(f) : nullptr;
  if (!i) return {QAccessible::NoRole, QString()};
  return {i->role(), i->text(QAccessible::Name)};
}

// Enter on "Blindar y Enviar" leaves the focus in the tab while the send runs, on the busy ring
// read as the send's progress, and puts it where the user goes on once the send has ended.
TEST_F(DashboardSequenceTest, TheFocusStaysInTheTabWhileSendingAndLandsOnWhatFollows) {
  LectorAccesible lector;
  abrir_transferencia();
  const QString kFallo = QStringLiteral(
      "Vaya, no se ha podido subir el paquete cifrado: el servidor ha tenido un fallo; vuelve a "
      "intentarlo en un rato.");
  const struct {
    const char* que;
    bool falla;
    bool cancelar;
    const char* foco_final;
    QAccessible::Role rol_final;
  } casos[] = {
      {"a send that goes through", false, false, "texto_id_editor", QAccessible::EditableText},
      {"a send the server refuses", true, false, "aviso_tarjeta", QAccessible::AlertMessage},
      {"a send cancelled by keyboard", false, true, "boton_seleccionar", QAccessible::Button},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    ASSERT_TRUE(elegir(archivo("envio" + std::to_string(++n) + ".bin", 3u << 20)));
    // Slow replies keep the send running while the keys are pressed.
    backend_->set_reply_delay_ms(200);
    if (c.falla) backend_->fail_next_uploads(1, 500);
    auto* enviar_btn = w<QWidget>(QStringLiteral("boton_enviar"));
    enviar_btn->setFocus(Qt::TabFocusReason);
    QTest::keyClick(enviar_btn, Qt::Key_Return);
    ASSERT_TRUE(enviando());
    EXPECT_FALSE(enviar_btn->isEnabled());
    EXPECT_EQ(foco().toStdString(), "cargando");
    EXPECT_EQ(lectura_del_foco(),
              std::make_pair(QAccessible::ProgressBar, QStringLiteral("Enviando el archivo")));

    if (c.cancelar) {
      // Tab goes on to the cancel button; once it is pressed (and disabled) the ring holds the
      // focus again and says what is happening.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      ASSERT_EQ(foco().toStdString(), "boton_cancelar");
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
      EXPECT_FALSE(w<QWidget>(QStringLiteral("boton_cancelar"))->isEnabled());
      EXPECT_EQ(foco().toStdString(), "cargando");
      EXPECT_EQ(lectura_del_foco(),
                std::make_pair(QAccessible::ProgressBar, QStringLiteral("Cancelando el envío")));
    }

    // Never out of the tab while it runs (a second Enter there would leave the tab).
    ASSERT_TRUE(esperar(
        [&] {
          const QString f = foco();
          EXPECT_FALSE(f.startsWith(QStringLiteral("menu_"))) << f.toStdString();
          return !enviando();
        },
        60000));
    backend_->set_reply_delay_ms(0);
    EXPECT_EQ(foco().toStdString(), c.foco_final);
    EXPECT_EQ(lectura_del_foco().first, c.rol_final);
    if (c.falla) {
      EXPECT_EQ(lectura_del_foco().second, kFallo);
    }
    EXPECT_EQ(panel()->isVisible(), !c.falla && !c.cancelar);
  }
}

}  // namespace
}  // namespace velquin::test
