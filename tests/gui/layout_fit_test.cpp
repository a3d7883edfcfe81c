// Every screen at the initial and at the minimum window size: no text, field or button is cut,
// cards are as tall as their content, an address is never broken inside, and no scrollbar
// lies over the table it scrolls.

#include "controllers/app_controller.h"
#include "dashboard_test_fixture.h"
#include "kit/boton.h"
#include "kit/campo_texto.h"
#include "kit/fila_adaptable.h"
#include "kit/nombre_archivo.h"
#include "kit/texto.h"
#include "services/vault_service.h"
#include "views/dashboard_palette.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <filesystem>

namespace velquin::test {
namespace {

using views::Boton;
using views::CampoTexto;
using views::Parrafo;
namespace db = views::dashboard;

const QSize kTamanos[] = {{1100, 700}, {900, 600}};

QString nombre_de(const QWidget* w) {
  return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                   : w->objectName();
}

// Every visible text of `raiz` that does not fit the room it was given, described.
QStringList cortados(const QWidget* raiz) {
  QStringList out;
  for (const QWidget* w : raiz->findChildren<QWidget*>()) {
    if (!w->isVisible() || w->width() <= 0) continue;
    if (const auto* p = qobject_cast<const Parrafo*>(w)) {
      if (p->height() < p->heightForWidth(p->width())) {
        out << QStringLiteral("paragraph %1 \"%2\": %3 high, needs %4")
                   .arg(nombre_de(p), p->text())
                   .arg(p->height())
                   .arg(p->heightForWidth(p->width()));
      }
    } else if (const auto* n = qobject_cast<const views::EtiquetaNombreArchivo*>(w)) {
      // A file's name shortens itself to its room; what it draws must fit.
      const QString visible = n->texto_visible();
      if (QFontMetricsF(n->font()).horizontalAdvance(visible) > n->contentsRect().width()) {
        out << QStringLiteral("file name %1 \"%2\": %3 wide")
                   .arg(nombre_de(n), visible)
                   .arg(n->contentsRect().width());
      }
    } else if (const auto* l = qobject_cast<const QLabel*>(w)) {
      if (l->text().isEmpty()) continue;
      const QRect r = l->contentsRect();
      const bool cabe = l->wordWrap()
                            ? r.height() >= l->heightForWidth(l->width())
                            : QFontMetricsF(l->font()).horizontalAdvance(l->text()) <= r.width();
      if (!cabe) {
        out << QStringLiteral("label %1 \"%2\": %3 x %4")
                   .arg(nombre_de(l), l->text())
                   .arg(r.width())
                   .arg(r.height());
      }
    } else if (const auto* c = qobject_cast<const CampoTexto*>(w)) {
      if (c->etiqueta_visible() != c->opciones().etiqueta) {
        out << QStringLiteral("field %1 label \"%2\"").arg(nombre_de(c), c->etiqueta_visible());
      }
      const QLineEdit* e = c->editor();
      // The editor keeps 2 pixels on each side of its text.
      if (QFontMetricsF(e->font()).horizontalAdvance(e->displayText()) > e->width() - 4) {
        out << QStringLiteral("field %1 text \"%2\": %3 wide")
                   .arg(nombre_de(c), e->displayText())
                   .arg(e->width());
      }
    }
  }
  return out;
}

class LayoutFitTest : public DashboardTest {
 protected:
  // Brings the window to `tamano` and lets the layouts settle.
  void a_tamano(QSize tamano) {
    ventana->resize(tamano);
    (void)esperar([&] { return ventana->size() == tamano; }, 3000);
    // A resize may change a row into a column, which lays out once more.
    (void)esperar_quieto(*ventana);
  }
  void abrir_en(QSize tamano, const char* ruta) {
    ventana = std::make_unique<views::VentanaPrincipal>();
    views::main(*ventana);
    ventana->go(QString::fromLatin1(ruta));
    ventana->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ventana.get()));
    a_tamano(tamano);
  }
  void expect_nada_cortado(const char* estado) {
    for (const QSize& t : kTamanos) {
      a_tamano(t);
      SCOPED_TRACE(
          QStringLiteral("%1 at %2x%3").arg(estado).arg(t.width()).arg(t.height()).toStdString());
      // Layouts settle over a few passes on a loaded machine; a real cut stays.
      QStringList c;
      (void)esperar(
          [&] {
            c = cortados(ventana.get());
            return c.isEmpty();
          },
          3000);
      EXPECT_TRUE(c.isEmpty()) << c.join(QLatin1Char('\n')).toStdString();
    }
  }
};

TEST_F(LayoutFitTest, WelcomeScreensAndTheStartupErrorAreWholeAtBothSizes) {
  abrir_en(kTamanos[0], "/login");
  expect_nada_cortado("login");
  ventana->go(QStringLiteral("/register"));
  expect_nada_cortado("register");
  env_.unset("SUPABASE_URL");
  ventana->go(QStringLiteral("/login"));
  ASSERT_EQ(ventana->pantalla(), nullptr);
  expect_nada_cortado("startup error");
}

TEST_F(LayoutFitTest, HomeCardsFitTheirContentAndTheAddressIsNeverCutInsideAWord) {
  abrir();
  expect_nada_cortado("home");
  for (const QSize& t : kTamanos) {
    a_tamano(t);
    SCOPED_TRACE(t.width());
    for (const char* cifra : {"txt_espacio_libre", "txt_archivos_protegidos"}) {
      const QWidget* tarjeta = w<QWidget>(QString::fromLatin1(cifra))->parentWidget();
      EXPECT_LE(tarjeta->height(), tarjeta->sizeHint().height()) << cifra;
    }
    // The address stays on one line where it fits, and otherwise breaks only after a slash of
    // its path, never inside a word.
    const auto* paso = w<Parrafo>(QStringLiteral("paso_2_desc"));
    const QStringList lineas = paso->lineas(paso->width());
    const QString unidas = lineas.join(QString());
    const qsizetype inicio = unidas.indexOf(pagina_local());
    ASSERT_GE(inicio, 0) << lineas.join(QLatin1Char('|')).toStdString();
    const qsizetype ruta = inicio + pagina_local().indexOf(QLatin1Char('/'), 8);
    qsizetype fin_linea = 0;
    for (const QString& l : lineas) {
      fin_linea += l.size();
      if (fin_linea > inicio && fin_linea < inicio + pagina_local().size()) {
        EXPECT_GE(fin_linea, ruta) << lineas.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(unidas[fin_linea - 1], QLatin1Char('/'))
            << lineas.join(QLatin1Char('|')).toStdString();
      }
    }
  }
}

TEST_F(LayoutFitTest, TransferCardsAndResultsAreWholeAtBothSizes) {
  abrir();
  ASSERT_TRUE(pulsar(w<Boton>(QStringLiteral("menu_transfer"))));
  const std::string grande = dir_.file("copia_de_seguridad_completa.tar");
  write_file(grande, "");
  std::filesystem::resize_file(grande, velquin::LIMITE_BYTES + 1);
  ASSERT_TRUE(elegir(grande));
  expect_nada_cortado("over the limit");

  const std::string ruta = dir_.file("contrato.pdf");
  write_file(ruta, "contenido del contrato");
  ASSERT_TRUE(elegir(ruta));
  ASSERT_TRUE(enviar());
  ASSERT_TRUE(w<QWidget>(QStringLiteral("panel_resultados"))->isVisible());
  expect_nada_cortado("results");
  // The link buttons keep their whole text and stay inside the panel.
  const QWidget* panel = w<QWidget>(QStringLiteral("panel_resultados"));
  for (const QSize& t : kTamanos) {
    a_tamano(t);
    for (const char* nombre : {"boton_copiar_enlace_completo", "boton_copiar_enlace_sin_llave"}) {
      SCOPED_TRACE(std::string(nombre) + " at " + std::to_string(t.width()));
      const auto* b = w<Boton>(QString::fromLatin1(nombre));
      EXPECT_GE(b->width(), b->sizeHint().width());
      const QRect r(b->mapTo(panel, QPoint(0, 0)), b->size());
      EXPECT_TRUE(panel->rect().contains(r)) << r.x() << "," << r.y() << " " << r.width();
    }
  }
  auto* llave = w<CampoTexto>(QStringLiteral("texto_llave"));
  ASSERT_TRUE(pulsar(llave->revelar()));
  expect_nada_cortado("results, key shown");
}

// `w` lies wholly inside the visible part of the scroll area around it.
::testing::AssertionResult a_la_vista(const QWidget* w) {
  const QScrollArea* area = nullptr;
  for (const QWidget* p = w->parentWidget(); p && !area; p = p->parentWidget()) {
    area = qobject_cast<const QScrollArea*>(p);
  }
  if (!area) return ::testing::AssertionFailure() << "no scroll area";
  const QRect r(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
  if (area->viewport()->rect().contains(r)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << w->objectName().toStdString() << " at y " << r.top() << ".." << r.bottom()
         << ", visible 0.." << area->viewport()->height() - 1;
}

// In the initial window the browse button is in view on the tab's first view; in the smallest
// one the two cards stand side by side, and a pick brings the send button into view.
TEST_F(LayoutFitTest, TheTransferTabsControlsAreInViewWhenTheyAreNeeded) {
  abrir();
  ASSERT_TRUE(pulsar(w<Boton>(QStringLiteral("menu_transfer"))));
  a_tamano(kTamanos[0]);
  EXPECT_TRUE(
      esperar([&] { return a_la_vista(w<QWidget>(QStringLiteral("boton_seleccionar"))); }, 3000))
      << a_la_vista(w<QWidget>(QStringLiteral("boton_seleccionar"))).message();

  for (const QSize& t : kTamanos) {
    a_tamano(t);
    SCOPED_TRACE(t.width());
    const auto* fila = w<views::FilaAdaptable>(QStringLiteral("fila_tarjetas_transfer"));
    EXPECT_FALSE(fila->en_columna());
    const QWidget* paso1 = w<QWidget>(QStringLiteral("tarjeta_paso1"));
    const QWidget* paso2 = w<QWidget>(QStringLiteral("tarjeta_paso2"));
    EXPECT_EQ(paso1->y(), paso2->y());
    EXPECT_LT(paso1->geometry().right(), paso2->x());
  }

  a_tamano(kTamanos[1]);
  const std::string ruta = dir_.file("informe_trimestral_de_resultados_definitivo_2027.pdf");
  write_file(ruta, "contenido del informe");
  ASSERT_TRUE(elegir(ruta));
  const QWidget* enviar = w<QWidget>(QStringLiteral("boton_enviar"));
  EXPECT_TRUE(esperar([&] { return a_la_vista(enviar); }, 3000)) << a_la_vista(enviar).message();
  // The long name is shortened in the middle and keeps its extension; nothing is cut.
  const auto* nombre = w<views::EtiquetaNombreArchivo>(QStringLiteral("texto_nombre_archivo"));
  EXPECT_TRUE(nombre->recortado());
  EXPECT_TRUE(nombre->texto_visible().endsWith(QStringLiteral(".pdf")));
  expect_nada_cortado("a long name");
}

// Both panes of the welcome screens show whole, without scrolling, at both sizes: the brand
// pane, and the form pane with its main button in view, also while the busy ring shows.
TEST_F(LayoutFitTest, TheWelcomePanesFitWithoutAScrollbar) {
  struct Pantalla {
    const char* ruta;
    const char* boton;
  };
  abrir_en(kTamanos[0], "/login");
  for (const Pantalla& p :
       {Pantalla{"/login", "boton_login_btn"}, Pantalla{"/register", "boton_registro_btn"}}) {
    ventana->go(QString::fromLatin1(p.ruta));
    QWidget* pantalla = ventana->pantalla();
    for (const QSize& t : kTamanos) {
      for (const bool ocupado : {false, true}) {
        buscar<QWidget>(pantalla, QStringLiteral("cargando"))->setVisible(ocupado);
        a_tamano(t);
        const std::string donde =
            std::string(p.ruta) + " at " + std::to_string(t.width()) + (ocupado ? ", busy" : "");
        for (const char* panel : {"panel_marca", "panel_formulario"}) {
          SCOPED_TRACE(donde + ", " + panel);
          auto* area =
              buscar<QWidget>(pantalla, QString::fromLatin1(panel))->findChild<QScrollArea*>();
          ASSERT_NE(area, nullptr);
          EXPECT_TRUE(esperar([&] { return area->verticalScrollBar()->maximum() == 0; }, 3000))
              << "scrolls by " << area->verticalScrollBar()->maximum();
          EXPECT_FALSE(area->verticalScrollBar()->isVisible());
        }
        SCOPED_TRACE(donde);
        EXPECT_TRUE(a_la_vista(buscar<QWidget>(pantalla, QString::fromLatin1(p.boton))));
      }
    }
  }
}

TEST_F(LayoutFitTest, TheVaultScrollbarNeverLiesOverTheTable) {
  abrir();
  ASSERT_TRUE(pulsar(w<Boton>(QStringLiteral("menu_vault"))));
  auto* scroll = w<QScrollArea>(QStringLiteral("tabla_scroll"));
  for (const QSize& t : kTamanos) {
    a_tamano(t);
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << "empty, at " << t.width();
  }
  {
    VaultService vault;
    for (int i = 0; i < 30; ++i) {
      vault.registrar_envio("0a1b2c3d-0000-4000-8000-0000000000" + std::to_string(10 + i),
                            "archivo" + std::to_string(i) + ".txt", "2026-04-01 10:00");
    }
  }
  ventana.reset();
  abrir();
  ASSERT_TRUE(pulsar(w<Boton>(QStringLiteral("menu_vault"))));
  scroll = w<QScrollArea>(QStringLiteral("tabla_scroll"));
  expect_nada_cortado("vault");
  auto* tabla = w<QWidget>(QStringLiteral("tabla_historial"));
  for (const QSize& t : kTamanos) {
    a_tamano(t);
    SCOPED_TRACE(t.width());
    const QScrollBar* barra = scroll->verticalScrollBar();
    ASSERT_TRUE(barra->isVisible());
    const QRect r_barra(barra->mapTo(ventana.get(), QPoint(0, 0)), barra->size());
    const QRect r_tabla(tabla->mapTo(ventana.get(), QPoint(0, 0)), tabla->size());
    EXPECT_GE(r_barra.left(), r_tabla.right() + 1);
  }
}

}  // namespace
}  // namespace velquin::test
