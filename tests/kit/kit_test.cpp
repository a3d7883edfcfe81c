// The widget kit on its own: this program links the kit and Qt Widgets and nothing else of the
// application, so it also shows that the kit needs no controller, service or screen. Real
// widgets on the offscreen platform, with the accessibility layer active where names and roles
// are checked.

#include "kit/accesibilidad.h"
#include "kit/anillo_progreso.h"
#include "kit/barra_notificacion.h"
#include "kit/boton.h"
#include "kit/caja.h"
#include "kit/campo_texto.h"
#include "kit/disposicion.h"
#include "kit/fila_adaptable.h"
#include "kit/fuentes.h"
#include "kit/icono.h"
#include "kit/receptor_arrastre.h"
#include "kit/texto.h"
#include "ventana_prueba.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace velquin::views {
namespace {

// The icon fonts are embedded in the kit itself, so a program linked to it alone draws icons.
TEST(Fuentes, TheIconFontsComeWithTheKit) {
  // The test requires that loading the fonts succeeds and leaves Roboto as the application's
  // default family; main has already called it once, so this is the second call of the run.
  EXPECT_TRUE(cargar_fuentes());
  EXPECT_EQ(QApplication::font().family(), QStringLiteral("Roboto"));
  // A glyph index of 0 means the identifier resolved to no glyph, so a nonzero index for a filled
  // style and for an outlined style shows that both styles' fonts are loaded.
  EXPECT_NE(glifo_icono(QStringLiteral("SHIELD")), 0u);
  EXPECT_NE(glifo_icono(QStringLiteral("LOCK_OUTLINED")), 0u);

  Icono icono(QStringLiteral("SHIELD"), 24, Qt::white);
  // The size argument gives a square widget: 24 gives 24x24.
  EXPECT_EQ(icono.size(), QSize(24, 24));
  instalar_accesibilidad();
  // A decoration is expected to read as a graphic with no name, not as text or a button.
  EXPECT_EQ(interfaz(&icono)->role(), QAccessible::Graphic) << "a decoration, without a name";
}

TEST(Caja, TakesItsWidthWhenThereIsRoomAndShrinksInANarrowColumn) {
  // At 900 the window has room for the box's 600 pixels; at 400 the box must shrink. The expected
  // width is min(600, 900) = 600 and min(600, 400) = 400.
  for (const int ancho_ventana : {900, 400}) {
    auto* caja = new Caja;
    caja->ancho(600);
    EXPECT_EQ(caja->sizeHint().width(), 600);
    auto* fila_exterior = new QWidget;
    auto* l = fila(fila_exterior);
    l->addWidget(caja);
    // The stretch takes the spare width, so at 900 the box stays at 600 instead of being stretched
    // to fill the row.
    l->addStretch(1);
    // w is kept until the end of each iteration so the checks run against the laid-out widget.
    auto w = ventana_con(fila_exterior, ancho_ventana, 200);
    EXPECT_EQ(caja->width(), std::min(600, ancho_ventana)) << ancho_ventana;
  }
}

TEST(Disposicion, AColumnOnABoxKeepsItsPaddingUnlessOneIsGiven) {
  const struct {
    QMargins dado;
    QMargins esperado;
  } casos[] = {
      {QMargins(), QMargins(12, 12, 12, 12)},
      {QMargins(1, 2, 3, 4), QMargins(1, 2, 3, 4)},
  };
  // An empty QMargins counts as no padding given, so the box's own 12 on each side is used; a
  // non-empty one replaces it.
  for (const auto& c : casos) {
    Caja caja;
    caja.relleno(12);
    QVBoxLayout* l = columna(&caja, 7, c.dado);
    EXPECT_EQ(l->contentsMargins(), c.esperado);
    EXPECT_EQ(l->spacing(), 7);
    // A padding set afterwards reaches the layout too.
    caja.relleno(QMargins(5, 6, 7, 8));
    EXPECT_EQ(l->contentsMargins(), QMargins(5, 6, 7, 8));
  }
  QWidget plano;
  // A plain QWidget has no padding, so fila gives zero margins.
  EXPECT_EQ(fila(&plano)->contentsMargins(), QMargins());
}

TEST(Disposicion, ADividerDrawsOnePixelRow) {
  const struct {
    int alto;
    int linea;
    int fila_pintada;
  } casos[] = {{20, -1, 10}, {21, -1, 10}, {20, 9, 9}, {1, -1, 0}};
  for (const auto& c : casos) {
    QWidget* d = divisor(c.alto, Qt::red, c.linea);
    auto w = ventana_con(d, 100, 100);
    ASSERT_EQ(d->height(), c.alto);
    const QImage img = d->grab().toImage();
    // Every row is sampled at x = 50 and only the expected row may be red, so a line two pixels
    // thick also fails.
    for (int y = 0; y < c.alto; ++y) {
      EXPECT_EQ(img.pixelColor(50, y) == QColor(Qt::red), y == c.fila_pintada)
          << "alto " << c.alto << ", row " << y;
    }
  }
}

TEST(Disposicion, AScrollAreaScrollsOnlyWhenItsContentDoesNotFit) {
  for (const bool a_lo_ancho : {false, true}) {
    auto* contenido = new QWidget;
    // 600x800 content in a 300x300 window overflows in both directions.
    contenido->setMinimumSize(600, 800);
    QScrollArea* area = desplazable(contenido, a_lo_ancho);
    EXPECT_EQ(area->focusPolicy(), Qt::NoFocus) << "not an empty tab stop";
    EXPECT_EQ(area->frameShape(), QFrame::NoFrame);
    auto w = ventana_con(area, 300, 300);
    // The scroll range is set only after layout runs in the event loop, hence the polling.
    EXPECT_TRUE(QTest::qWaitFor([&] { return area->verticalScrollBar()->maximum() > 0; }, 5000));
    // Wider content shows a horizontal bar only where that was asked for.
    EXPECT_EQ(area->horizontalScrollBar()->isVisibleTo(area), a_lo_ancho) << a_lo_ancho;

    // With a minimum of 10x10 the content fits, so the vertical range must fall back to 0.
    contenido->setMinimumSize(10, 10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return area->verticalScrollBar()->maximum() == 0; }, 5000));
  }
}

TEST(Parrafo, WrapsToItsColumnButNeverInsideAnAddress) {
  Parrafo p(QStringLiteral("Abre https://velquin.app/recibir/paquete para descargarlo."),
            fuente(14), Qt::white, 400);
  // 400 is the paragraph's maximum width, so its preferred width may not exceed it.
  EXPECT_LE(p.sizeHint().width(), 400);
  for (const int ancho : {180, 260, 400}) {
    const QStringList lineas = p.lineas(ancho);
    // "https://" and the host stay on one line whatever the width.
    bool entera = false;
    // The check passes only when one line holds the scheme and host together.
    for (const QString& l : lineas) entera |= l.contains(QStringLiteral("https://velquin.app"));
    EXPECT_TRUE(entera) << ancho << ": " << lineas.join(QStringLiteral("|")).toStdString();
    // Spaces are dropped on both sides because a wrap may consume the space it breaks at; every
    // other character must survive, in order.
    EXPECT_EQ(lineas.join(QString()).remove(QLatin1Char(' ')),
              QString(p.text()).remove(QLatin1Char(' ')))
        << "nothing is lost at " << ancho;
  }

  instalar_accesibilidad();
  QAccessibleInterface* i = interfaz(&p);
  EXPECT_EQ(i->role(), QAccessible::StaticText);
  EXPECT_EQ(i->text(QAccessible::Name), p.text());
  p.setText(QStringLiteral("Otro texto"));
  // The name follows setText through the interface already obtained, with no new query.
  EXPECT_EQ(i->text(QAccessible::Name), QStringLiteral("Otro texto"));
}

TEST(Boton, EnterPressesItAndAnIconButtonIsNamedByItsTooltip) {
  auto* b = boton_relleno(QStringLiteral("Entrar"), QStringLiteral("LOGIN"), Qt::blue, Qt::white);
  auto* icono = boton_icono(QStringLiteral("COPY"), 20, Qt::white, QStringLiteral("Copiar ID"));
  auto* fila_botones = new QWidget;
  auto* l = fila(fila_botones);
  l->addWidget(b);
  l->addWidget(icono);
  auto w = ventana_con(fila_botones, 400, 100);
  QSignalSpy pulsado(b, &QAbstractButton::clicked);
  b->setFocus(Qt::TabFocusReason);
  // Return, keypad Enter and Space each click once, so three keys give a count of 3.
  QTest::keyClick(b, Qt::Key_Return);
  QTest::keyClick(b, Qt::Key_Enter);
  QTest::keyClick(b, Qt::Key_Space);
  EXPECT_EQ(pulsado.count(), 3);
  b->setEnabled(false);
  QTest::keyClick(b, Qt::Key_Return);
  EXPECT_EQ(pulsado.count(), 3) << "a disabled button does nothing";

  // A 20-pixel icon gives a 36x36 button, 16 pixels larger than the icon in each direction.
  EXPECT_EQ(icono->size(), QSize(36, 36));
  instalar_accesibilidad();
  EXPECT_EQ(interfaz(icono)->text(QAccessible::Name), QStringLiteral("Copiar ID"));
  icono->setToolTip(QStringLiteral("Copiar Llave"));
  // The accessible name follows later tooltip changes.
  EXPECT_EQ(interfaz(icono)->text(QAccessible::Name), QStringLiteral("Copiar Llave"));
}

TEST(CampoTexto, APasswordFieldRevealsAndHidesItsText) {
  OpcionesCampo op;
  op.etiqueta = QStringLiteral("Tu contraseña");
  op.icono = QStringLiteral("LOCK_OUTLINED");
  op.contrasena = true;
  auto* campo = new CampoTexto(op);
  campo->setObjectName(QStringLiteral("clave"));
  auto w = ventana_con(campo, 400, 100);
  // The inner widgets' names are built from the field's name: "clave" gives "clave_editor" and
  // "clave_revelar".
  EXPECT_EQ(campo->editor()->objectName(), QStringLiteral("clave_editor"));
  ASSERT_NE(campo->revelar(), nullptr);
  EXPECT_EQ(campo->revelar()->objectName(), QStringLiteral("clave_revelar"));
  EXPECT_EQ(campo->editor()->accessibleName(), QStringLiteral("Tu contraseña"));

  campo->setText(QStringLiteral("secreto"));
  EXPECT_FALSE(campo->revelado());
  // Each click toggles the state, and the tooltip names the next action: "Ocultar" while revealed,
  // "Mostrar" while hidden.
  campo->revelar()->click();
  EXPECT_TRUE(campo->revelado());
  EXPECT_EQ(campo->revelar()->toolTip(), QStringLiteral("Ocultar"));
  campo->revelar()->click();
  EXPECT_FALSE(campo->revelado());
  EXPECT_EQ(campo->revelar()->toolTip(), QStringLiteral("Mostrar"));
  // Toggling never alters the text itself.
  EXPECT_EQ(campo->text(), QStringLiteral("secreto"));

  OpcionesCampo plano;
  plano.etiqueta = QStringLiteral("Tu correo");
  // Without contrasena the field has no reveal button.
  EXPECT_EQ(CampoTexto(plano).revelar(), nullptr);
}

TEST(FilaAdaptable, IsARowWhileWideEnoughAndAColumnBelow) {
  const struct {
    int ancho;
    bool columna;
  } casos[] = {{500, false}, {400, false}, {399, true}, {200, true}};
  for (const auto& c : casos) {
    auto* f = new FilaAdaptable(400, 10);
    f->caja()->addWidget(new QWidget);
    f->caja()->addWidget(new QWidget);
    auto w = ventana_con(f, c.ancho, 300);
    // en_columna is checked only once layout has given the row the window's width.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f->width() == c.ancho; }, 5000)) << c.ancho;
    EXPECT_EQ(f->en_columna(), c.columna) << c.ancho;
  }
}

TEST(AnilloProgreso, ReadsAsBusyWhileShown) {
  auto* anillo = new AnilloProgreso(24, Qt::white);
  auto w = ventana_con(anillo, 100, 100);
  instalar_accesibilidad();
  QAccessibleInterface* i = interfaz(anillo);
  EXPECT_EQ(i->role(), QAccessible::ProgressBar);
  EXPECT_EQ(i->text(QAccessible::Name), QStringLiteral("Cargando"));
  // The ring is busy while shown, and hiding it clears busy through the same interface.
  EXPECT_TRUE(i->state().busy);
  anillo->hide();
  EXPECT_FALSE(i->state().busy);
}

TEST(BarraNotificacion, IsAnAlertThatReadsItsMessage) {
  BarraNotificacion barra(QStringLiteral("ID copiado al portapapeles"), Qt::blue);
  EXPECT_EQ(barra.texto(), QStringLiteral("ID copiado al portapapeles"));
  instalar_accesibilidad();
  QAccessibleInterface* i = interfaz(&barra);
  EXPECT_EQ(i->role(), QAccessible::AlertMessage);
  EXPECT_EQ(i->text(QAccessible::Name), QStringLiteral("ID copiado al portapapeles"));

  QList<QAccessible::Event> oidos;
  escuchar_anuncios_en_pruebas([&](QObject* o, QAccessible::Event e) {
    // Only events whose object is this bar are kept, so announcements from other widgets are
    // ignored.
    if (o == &barra) oidos << e;
  });
  anunciar(&barra, QAccessible::Alert);
  // An empty function removes the listener before oidos goes out of scope, so later announcements
  // never reach the captured list.
  escuchar_anuncios_en_pruebas({});
  EXPECT_EQ(oidos, QList<QAccessible::Event>{QAccessible::Alert});
}

TEST(AreaAccesible, AChildPastTheEndIsNothing) {
  auto* area = desplazable(new QWidget);
  auto w = ventana_con(area, 200, 200);
  instalar_accesibilidad();
  QAccessibleInterface* i = interfaz(area);
  ASSERT_NE(i, nullptr);
  // Valid child indices run from 0 to n-1, so n, n+5 and -1 must all give nullptr while 0 gives a
  // child.
  const int n = i->childCount();
  EXPECT_GE(n, 1);
  EXPECT_EQ(i->child(n), nullptr);
  EXPECT_EQ(i->child(n + 5), nullptr);
  EXPECT_EQ(i->child(-1), nullptr);
  EXPECT_NE(i->child(0), nullptr);
}

TEST(ReceptorArrastre, TakesExactlyOneLocalFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString archivo = dir.filePath(QStringLiteral("informe.pdf"));
  const QString otro = dir.filePath(QStringLiteral("otro.txt"));
  for (const QString& ruta : {archivo, otro}) {
    // Opening for writing is enough to create each empty file.
    QFile f(ruta);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const struct {
    const char* caso;
    QList<QUrl> urls;
    QString esperado;
  } casos[] = {
      {"one file", {QUrl::fromLocalFile(archivo)}, archivo},
      {"two files", {QUrl::fromLocalFile(archivo), QUrl::fromLocalFile(otro)}, {}},
      {"a folder", {QUrl::fromLocalFile(dir.path())}, {}},
      {"a file that is gone", {QUrl::fromLocalFile(dir.filePath(QStringLiteral("no")))}, {}},
      {"a web address", {QUrl(QStringLiteral("http://127.0.0.1/informe.pdf"))}, {}},
      {"nothing", {}, {}},
  };
  // Only one URL naming an existing local file yields its path. Two files, a folder, a missing
  // file, a web address or no URL at all each yield an empty string.
  for (const auto& c : casos) {
    QMimeData datos;
    datos.setUrls(c.urls);
    EXPECT_EQ(ReceptorArrastre::archivo_unico(datos), c.esperado) << c.caso;
  }
}

}  // namespace
}  // namespace velquin::views

int main(int argc, char** argv) {
  // The offscreen platform is used only when none is set, so a caller can still choose another.
  // The platform theme variable is cleared so no desktop theme is loaded.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qunsetenv("QT_QPA_PLATFORMTHEME");
  QApplication app(argc, argv);
  // Fusion is built into Qt, so the style does not depend on the desktop.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // Missing fonts are reported but do not stop the run; the font tests then fail on their own.
  if (!velquin::views::cargar_fuentes()) std::fprintf(stderr, "the icon fonts are missing\n");
  // As the window does at its start, before any widget exists; then with a reader's view.
  velquin::views::instalar_accesibilidad();
  // The accessibility layer is turned on for the whole run, so roles, names and states are
  // computed as they would be for a screen reader.
  QAccessible::setActive(true);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
