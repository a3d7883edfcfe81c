// Controlling a send from the window: a file dropped on the transfer card, the cancel button,
// and closing the window while a send runs.

#include "dashboard_test_fixture.h"
#include "kit/boton.h"
#include "kit/caja.h"
#include "kit/texto.h"
#include "lector_accesible.h"
#include "random_bytes.h"
#include "service_names.h"
#include "views/dashboard_palette.h"
#include "views/dashboard_transfer_fallo.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QTableWidget>
#include <QUrl>

#include <filesystem>

namespace velquin::test {
namespace {

using views::Boton;
using views::Caja;
namespace db = views::dashboard;
namespace fs = std::filesystem;
namespace mat = views::material;

// Adds helpers on top of DashboardTest for the transfer tab: dropping files, starting a slow send,
// and checking that a send left nothing behind.
class DashboardSendControlTest : public DashboardTest {
 protected:
  void TearDown() override {
    // Clears the close-answer hook first. A test's lambda captures locals by reference and must
    // not be called after that test ends.
    views::VentanaPrincipal::responder_cierre_en_pruebas({});
    if (ventana) {
      // A send still running winds up before the window goes.
      (void)esperar([this] { return !ventana->envio_en_curso(); }, 30000);
    }
    DashboardTest::TearDown();
  }

  void abrir_transferencia() {
    abrir();
    ASSERT_TRUE(pulsar(w<Boton>(QStringLiteral("menu_transfer"))));
  }

  // Drags `rutas` over the step-1 card and drops them there, as a file manager would; the card
  // is highlighted while they are over it.
  void soltar(const QStringList& rutas) {
    auto* tarjeta = w<Caja>(QStringLiteral("tarjeta_paso1"));
    ASSERT_NE(tarjeta, nullptr);
    // The border is saved before the drag so the helper can check it comes back after the drop.
    const QColor borde = tarjeta->color_borde();
    QMimeData datos;
    QList<QUrl> urls;
    for (const QString& r : rutas) urls << QUrl::fromLocalFile(r);
    datos.setUrls(urls);
    const QPoint centro = tarjeta->rect().center();
    QDragEnterEvent entrar(centro, Qt::CopyAction, &datos, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers the event synchronously, so the border can be checked straight after it.
    QApplication::sendEvent(tarjeta, &entrar);
    EXPECT_TRUE(entrar.isAccepted());
    EXPECT_EQ(tarjeta->color_borde(), db::ACCENT_GLOW);
    QDropEvent soltar(QPointF(centro), Qt::CopyAction, &datos, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tarjeta, &soltar);
    // The drop must end the highlight whether the drop was taken or refused.
    EXPECT_EQ(tarjeta->color_borde(), borde);
  }

  QString nombre() { return w<QLabel>(QStringLiteral("texto_nombre_archivo"))->text(); }
  // When no bar is shown, barra() is null and the helper returns an empty text.
  QString texto_barra() { return ventana->barra() ? ventana->barra()->texto() : QString(); }
  Boton* boton_cancelar() { return w<Boton>(QStringLiteral("boton_cancelar")); }
  int filas_historial() { return w<QTableWidget>(QStringLiteral("tabla_historial"))->rowCount(); }

  // Picks a 40 MiB file and starts its send with every reply of the backend slowed down, so
  // that the upload is surely running when the test acts.
  std::string empezar_envio_lento() {
    const std::string ruta = dir_.file("grabacion.wav");
    // 40 MiB of bytes from seed 11. Together with the 300 ms reply delay, this keeps the upload
    // running long enough for the test to act.
    write_file(ruta, random_bytes(40u << 20, 11));
    EXPECT_TRUE(elegir(ruta));
    backend_->set_reply_delay_ms(300);
    EXPECT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("boton_enviar"))));
    // Waits up to 60 s for the upload progress widget to appear, which shows the send has really
    // started.
    EXPECT_TRUE(esperar(
        [this] { return w<QWidget>(QStringLiteral("progreso_subida"))->isVisible(); }, 60000));
    return ruta;
  }

  // Nothing of the send is left: no package beside the file, no object, no row, no history.
  void expect_nada_guardado(const std::string& ruta) {
    EXPECT_FALSE(fs::exists(ruta + ".vqn"));
    EXPECT_TRUE(backend_->objects(kBucket).empty());
    EXPECT_TRUE(backend_->rows(kTable).empty());
    EXPECT_EQ(filas_historial(), 0);
  }
};

TEST_F(DashboardSendControlTest, ADroppedFileIsPickedAndAnythingElseIsRefused) {
  abrir_transferencia();
  const std::string uno = dir_.file("contrato.pdf");
  write_file(uno, std::string(524288, 'c'));
  const std::string otro = dir_.file("anexo.pdf");
  write_file(otro, "anexo");

  // 524288 bytes are shown as 0.50 MB on the file card.
  soltar({QString::fromStdString(uno)});
  EXPECT_EQ(nombre(), QStringLiteral("contrato.pdf"));
  EXPECT_EQ(w<QLabel>(QStringLiteral("texto_peso_archivo"))->text(), QStringLiteral("0.50 MB"));
  EXPECT_TRUE(w<QWidget>(QStringLiteral("tarjeta_archivo_vista"))->isVisible());
  EXPECT_TRUE(w<QAbstractButton>(QStringLiteral("boton_enviar"))->isEnabled());

  const struct {
    const char* que;
    QStringList rutas;
  } rechazos[] = {
      {"two files", {QString::fromStdString(uno), QString::fromStdString(otro)}},
      {"a file and a folder",
       {QString::fromStdString(uno), QString::fromStdString(dir_.path().string())}},
      {"a file that is not there", {QString::fromStdString(dir_.file("no-existe.pdf"))}},
  };
  // Each refused drop gives the same red bar message and leaves the earlier pick, and the send
  // button, as they were.
  for (const auto& r : rechazos) {
    SCOPED_TRACE(r.que);
    soltar(r.rutas);
    EXPECT_EQ(texto_barra(), QStringLiteral("Suelta un solo archivo."));
    EXPECT_EQ(ventana->barra()->fondo(), mat::RED);
    EXPECT_EQ(nombre(), QStringLiteral("contrato.pdf"));  // the earlier pick stands
    EXPECT_TRUE(w<QAbstractButton>(QStringLiteral("boton_enviar"))->isEnabled());
  }
}

TEST_F(DashboardSendControlTest, TheCardIsHighlightedOnlyWhileFilesAreDraggedOverIt) {
  abrir_transferencia();
  auto* tarjeta = w<Caja>(QStringLiteral("tarjeta_paso1"));
  const QColor borde = tarjeta->color_borde();
  const QColor fondo = tarjeta->fondo();
  // The card is grabbed before the drag so the drawn pixels can be compared as well as the
  // colours.
  const QImage antes = tarjeta->grab().toImage();
  QMimeData datos;
  datos.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir_.file("x.pdf")))});
  QDragEnterEvent entrar(tarjeta->rect().center(), Qt::CopyAction, &datos, Qt::LeftButton,
                         Qt::NoModifier);
  QApplication::sendEvent(tarjeta, &entrar);
  EXPECT_EQ(tarjeta->color_borde(), db::ACCENT_GLOW);
  EXPECT_NE(tarjeta->fondo(), fondo);
  EXPECT_NE(tarjeta->grab().toImage(), antes);  // it is drawn so, not only set
  // A leave event with no data must restore both the border and the background, down to the
  // pixels.
  QDragLeaveEvent salir;
  QApplication::sendEvent(tarjeta, &salir);
  EXPECT_EQ(tarjeta->color_borde(), borde);
  EXPECT_EQ(tarjeta->fondo(), fondo);
  EXPECT_EQ(tarjeta->grab().toImage(), antes);
}

// A folder dropped alone is taken by name but refused on the card itself. The send button is
// disabled and the file card gets a red border.
TEST_F(DashboardSendControlTest, ADroppedFolderIsRefusedOnTheCard) {
  LectorAccesible lector;
  abrir_transferencia();
  const std::string uno = dir_.file("contrato.pdf");
  write_file(uno, "contrato");
  soltar({QString::fromStdString(uno)});
  ASSERT_TRUE(w<QAbstractButton>(QStringLiteral("boton_enviar"))->isEnabled());
  const fs::path carpeta = dir_.path() / "proyecto";
  fs::create_directory(carpeta);
  (void)lector.tomar_alertas();

  soltar({QString::fromStdString(carpeta.string())});
  const QString motivo = QStringLiteral("Las carpetas no se pueden enviar: comprímela primero.");
  auto* aviso = w<db::AvisoTarjeta>(QStringLiteral("aviso_tarjeta"));
  ASSERT_TRUE(aviso->isVisible());
  EXPECT_EQ(aviso->mensaje(), motivo);
  EXPECT_EQ(nombre(), QStringLiteral("proyecto"));
  EXPECT_FALSE(w<QAbstractButton>(QStringLiteral("boton_enviar"))->isEnabled());
  EXPECT_EQ(w<Caja>(QStringLiteral("tarjeta_archivo_vista"))->color_borde(), mat::RED_400);
  // Read and announced as an alert, as the bars are.
  EXPECT_EQ(lector.tomar_alertas(), QStringList{motivo});
  const QList<NodoAccesible> nodos = lector.recorrer(ventana.get());
  const NodoAccesible* n = buscar_nodo(nodos, QStringLiteral("aviso_tarjeta"));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->rol, QAccessible::AlertMessage);
  EXPECT_EQ(n->nombre, motivo);

  // A file dropped next is taken again.
  soltar({QString::fromStdString(uno)});
  // A valid file dropped next hides the notice and turns the send button back on.
  EXPECT_FALSE(aviso->isVisible());
  EXPECT_TRUE(w<QAbstractButton>(QStringLiteral("boton_enviar"))->isEnabled());
}

TEST_F(DashboardSendControlTest, CancellingASendKeepsNothingAndSaysSo) {
  abrir_transferencia();
  // The cancel button shows only while a send is running.
  EXPECT_FALSE(boton_cancelar()->isVisible());
  const std::string ruta = empezar_envio_lento();
  ASSERT_TRUE(boton_cancelar()->isVisible());
  EXPECT_EQ(boton_cancelar()->text(), QStringLiteral("Cancelar envío"));
  ASSERT_TRUE(pulsar(boton_cancelar()));
  // Cancelling finishes asynchronously, so the test waits up to 30 s until nothing is being sent.
  ASSERT_TRUE(esperar([this] { return !enviando(); }, 30000));

  EXPECT_EQ(texto_barra(), QStringLiteral("Envío cancelado. No se ha guardado nada."));
  // A cancel is reported on a grey bar, while the refused drops use red.
  EXPECT_EQ(ventana->barra()->fondo(), mat::GREY_800);
  EXPECT_FALSE(boton_cancelar()->isVisible());
  EXPECT_FALSE(w<QWidget>(QStringLiteral("panel_resultados"))->isVisible());
  EXPECT_FALSE(ventana->envio_en_curso());
  // Replies go back to normal speed before checking that nothing was stored.
  backend_->set_reply_delay_ms(0);
  expect_nada_guardado(ruta);
}

TEST_F(DashboardSendControlTest, ClosingDuringASendAsksAndOnYesCancelsBeforeClosing) {
  abrir_transferencia();
  const std::string ruta = empezar_envio_lento();
  int preguntas = 0;
  bool respuesta = false;
  // The hook counts how often closing asks. respuesta is read by reference each time, so changing
  // it later changes the answer.
  views::VentanaPrincipal::responder_cierre_en_pruebas([&] {
    ++preguntas;
    return respuesta;
  });

  // "No": the window stays and the send goes on.
  ventana->close();
  EXPECT_EQ(preguntas, 1);
  EXPECT_TRUE(ventana->isVisible());
  EXPECT_TRUE(enviando());

  // "Yes": the send is cancelled, its traces removed, then the window closes.
  respuesta = true;
  ventana->close();
  EXPECT_EQ(preguntas, 2);
  // On yes, the cancel and its cleanup run first, so the window hides only later. That is why the
  // test waits instead of checking at once.
  ASSERT_TRUE(esperar([this] { return !ventana->isVisible(); }, 30000));
  EXPECT_FALSE(ventana->envio_en_curso());
  backend_->set_reply_delay_ms(0);
  expect_nada_guardado(ruta);

  // Without a send, closing asks nothing.
  abrir();
  // The dashboard is open again and no send is running, so the hook is not called and the count
  // stays at 2.
  ventana->close();
  EXPECT_EQ(preguntas, 2);
  EXPECT_FALSE(ventana->isVisible());
}

}  // namespace
}  // namespace velquin::test
