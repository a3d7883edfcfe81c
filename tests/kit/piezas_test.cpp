// The kit's pieces that stand in for the system's own (the file dialog, the drop-down's box of
// options, the question box, tooltips), the middle elision of file names, the boxes' roles for
// screen readers and the compact form of an adaptive row. Part of kit_test (its main is there).

#include "kit/accesibilidad.h"
#include "kit/boton.h"
#include "kit/caja.h"
#include "kit/dialogo_confirmacion.h"
#include "kit/disposicion.h"
#include "kit/estilo_ayudas.h"
#include "kit/estilo_barras.h"
#include "kit/fila_adaptable.h"
#include "kit/fuentes.h"
#include "kit/lista_desplegable.h"
#include "kit/nombre_archivo.h"
#include "kit/selector_archivos.h"
#include "kit/texto.h"
#include "kit/traduccion_qt.h"
#include "ventana_prueba.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velquin::views {
namespace {

TEST(NombreArchivo, TheExtensionIsWhatFollowsTheLastDot) {
  const struct {
    const char* nombre;
    const char* extension;
  } casos[] = {
      {"informe.pdf", ".pdf"},        {"copia.tar.gz", ".tar.gz"},
      {"foto.2026.JPG", ".JPG"},      {".bashrc", ""},
      {"sin_extension", ""},          {"acaba en punto.", ""},
      {"acta.reunion_de_socios", ""}, {"version 1.2 final.docx", ".docx"},
      {"CAPTURA.TAR.XZ", ".TAR.XZ"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(extension_de(QString::fromUtf8(c.nombre)), QString::fromUtf8(c.extension))
        << c.nombre;
  }
}

// A long name loses its middle, never its extension, and never takes more than its room.
TEST(NombreArchivo, ALongNameLosesItsMiddleAndKeepsItsExtension) {
  const QFontMetrics fm(fuente(14, QFont::Bold));
  const QString largo =
      QStringLiteral("presupuesto_definitivo_de_la_reforma_de_la_oficina_2027.pdf");
  const struct {
    QString nombre;
    int ancho;
    QString final_esperado;  // the name must end like this
    bool recortado;
  } casos[] = {
      {QStringLiteral("nota.txt"), 250, QStringLiteral("nota.txt"), false},
      {largo, fm.horizontalAdvance(largo), QStringLiteral("2027.pdf"), false},
      {largo, 250, QStringLiteral(".pdf"), true},
      {largo, 120, QStringLiteral(".pdf"), true},
      {QStringLiteral("copia_de_seguridad_completa_del_equipo.tar.gz"), 200,
       QStringLiteral(".tar.gz"), true},
      {QStringLiteral("un_nombre_larguisimo_sin_ninguna_extension_al_final"), 150,
       QStringLiteral("final"), true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre.toStdString() + " in " + std::to_string(c.ancho));
    const QString r = elidir_nombre_archivo(c.nombre, fm, c.ancho);
    EXPECT_LE(fm.horizontalAdvance(r), c.ancho);
    EXPECT_TRUE(r.endsWith(c.final_esperado)) << r.toStdString();
    EXPECT_EQ(r.contains(QStringLiteral("…")), c.recortado) << r.toStdString();
    if (c.recortado) {
      // The start stays too: it is the middle that goes.
      EXPECT_TRUE(r.startsWith(c.nombre.left(3))) << r.toStdString();
    } else {
      EXPECT_EQ(r, c.nombre);
    }
  }
  // Too narrow even for "…" and the extension: the middle goes, nothing wider than the room.
  const QString estrecho = elidir_nombre_archivo(largo, fm, 30);
  EXPECT_LE(fm.horizontalAdvance(estrecho), 30);
}

TEST(NombreArchivo, TheLabelDrawsTheShortNameAndKeepsTheWholeOneForReadersAndHover) {
  auto* etiqueta = new EtiquetaNombreArchivo(fuente(14, QFont::Bold), Qt::white);
  const QString nombre =
      QStringLiteral("presupuesto_definitivo_de_la_reforma_de_la_oficina_2027.pdf");
  etiqueta->setText(nombre);
  etiqueta->setMaximumWidth(250);
  auto w = ventana_con(etiqueta, 400, 100);
  ASSERT_TRUE(QTest::qWaitFor([&] { return etiqueta->width() == 250; }, 5000));
  EXPECT_TRUE(etiqueta->recortado());
  EXPECT_TRUE(etiqueta->texto_visible().endsWith(QStringLiteral(".pdf")));
  EXPECT_EQ(etiqueta->text(), nombre);
  EXPECT_EQ(interfaz(etiqueta)->text(QAccessible::Name), nombre);

  QHelpEvent ayuda(QEvent::ToolTip, QPoint(5, 5), etiqueta->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(etiqueta, &ayuda);
  ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 3000));
  EXPECT_EQ(QToolTip::text(), nombre);
  QToolTip::hideText();

  etiqueta->setText(QStringLiteral("nota.txt"));
  EXPECT_FALSE(etiqueta->recortado());
}

// Screen readers on Linux name a combo box by what Qt gives as its name: the label, not the
// option chosen; the option is its value.
TEST(ListaDesplegable, IsNamedByItsLabelAndValuedByTheOptionChosen) {
  auto* caja = new QWidget;
  auto* l = new QVBoxLayout(caja);
  auto* etiqueta = texto(QStringLiteral("Tiempo de Vida (Autodestrucción)"), 13, Qt::white);
  auto* lista = new ListaDesplegable(Qt::gray);
  for (const char* o : {"1 Hora", "24 Horas", "7 Días"}) lista->addItem(QString::fromUtf8(o));
  lista->setCurrentIndex(1);
  etiqueta->setBuddy(lista);
  l->addWidget(etiqueta);
  l->addWidget(lista);
  auto* otra = new ListaDesplegable(Qt::gray);  // named directly
  otra->setAccessibleName(QStringLiteral("Descargas permitidas"));
  otra->addItem(QStringLiteral("1"));
  l->addWidget(otra);
  auto w = ventana_con(caja, 400, 200);

  QAccessibleInterface* i = interfaz(lista);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->role(), QAccessible::ComboBox);
  EXPECT_EQ(i->text(QAccessible::Name), QStringLiteral("Tiempo de Vida (Autodestrucción)"));
  EXPECT_EQ(i->text(QAccessible::Value), QStringLiteral("24 Horas"));
  lista->setCurrentIndex(2);
  EXPECT_EQ(i->text(QAccessible::Value), QStringLiteral("7 Días"));
  EXPECT_EQ(interfaz(otra)->text(QAccessible::Name), QStringLiteral("Descargas permitidas"));
  EXPECT_EQ(interfaz(otra)->text(QAccessible::Value), QStringLiteral("1"));

  // Its one child is the list of options, and the reader's action opens and closes it.
  ASSERT_EQ(i->childCount(), 1);
  EXPECT_EQ(i->child(0)->object(), lista->view());
  EXPECT_EQ(i->indexOfChild(i->child(0)), 0);
  ASSERT_NE(i->actionInterface(), nullptr);
  i->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
  ASSERT_TRUE(QTest::qWaitFor([&] { return lista->view()->isVisible(); }, 3000));
  EXPECT_TRUE(i->state().expanded);
  i->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !lista->view()->isVisible(); }, 3000));
}

// The options open in a frameless box cut to the list's rounded corners, the whole list of
// options in view (no scroller for three options).
TEST(ListaDesplegable, TheOptionsOpenInARoundedBoxThatHoldsThemAll) {
  auto* lista = new ListaDesplegable(Qt::gray);
  for (const char* o : {"1 Hora", "24 Horas", "7 Días"}) lista->addItem(QString::fromUtf8(o));
  lista->setMinimumHeight(48);
  lista->setStyleSheet(
      QStringLiteral("QComboBox QAbstractItemView { background: transparent; border: none; }"
                     "QComboBox QAbstractItemView::item { min-height: 36px; margin: 2px 4px; }"));
  lista->estilo_desplegable(QColor(0x1a, 0x1f, 0x2e), QColor(255, 255, 255, 38), 12);
  auto w = ventana_con(lista, 300, 400);
  lista->showPopup();
  QWidget* caja = lista->view()->parentWidget();
  ASSERT_TRUE(QTest::qWaitFor([&] { return caja->isVisible(); }, 3000));
  EXPECT_TRUE(caja->windowFlags() & Qt::FramelessWindowHint);
  const QRegion mascara = caja->mask();
  ASSERT_FALSE(mascara.isEmpty());
  // The corners are cut, the middle of each edge is not.
  EXPECT_FALSE(mascara.contains(QPoint(0, 0)));
  EXPECT_FALSE(mascara.contains(QPoint(caja->width() - 1, caja->height() - 1)));
  EXPECT_TRUE(mascara.contains(QPoint(caja->width() / 2, 0)));
  EXPECT_TRUE(mascara.contains(QPoint(0, caja->height() / 2)));
  // Every option fits: the view does not scroll.
  QAbstractItemView* v = lista->view();
  const auto cabe = [v] {
    return v->visualRect(v->model()->index(2, 0)).bottom() < v->viewport()->height();
  };
  EXPECT_TRUE(QTest::qWaitFor(cabe, 3000)) << "the last option is cut";
  lista->hidePopup();
}

// A box of the layout is no "frame" for a screen reader: a plain container while it has no
// name, a group once it has one; what it holds stays reachable through it.
TEST(Caja, IsAPlainContainerForReadersAndAGroupWhenNamed) {
  auto* exterior = new Caja;
  auto* interior = new Caja;
  auto* boton = boton_relleno(QStringLiteral("Examinar"), QString(), Qt::darkGray, Qt::white);
  columna(interior)->addWidget(boton);
  columna(exterior)->addWidget(interior);
  auto w = ventana_con(exterior, 300, 200);
  for (Caja* c : {exterior, interior}) {
    EXPECT_EQ(interfaz(c)->role(), QAccessible::Client);
  }
  interior->setAccessibleName(QStringLiteral("Archivo elegido"));
  EXPECT_EQ(interfaz(interior)->role(), QAccessible::Grouping);
  // Down the tree from the outer box to the button.
  QAccessibleInterface* i = interfaz(exterior);
  ASSERT_EQ(i->childCount(), 1);
  QAccessibleInterface* medio = i->child(0);
  ASSERT_EQ(medio->object(), interior);
  ASSERT_EQ(medio->childCount(), 1);
  EXPECT_EQ(medio->child(0)->object(), boton);
  EXPECT_EQ(medio->child(0)->parent()->object(), interior);
}

// The question box: the safe answer has the focus; Enter and Esc give it; Tab then Enter gives
// the action. No stock icon: only the title, the message and the two answers.
TEST(DialogoConfirmacion, TheSafeAnswerHasTheFocusAndEnterAndEscGiveIt) {
  QWidget ventana;
  ventana.resize(600, 400);
  ventana.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&ventana));
  OpcionesConfirmacion op;
  op.titulo = QStringLiteral("¿Salir de Velquin?");
  op.mensaje = QStringLiteral("Hay un envío en curso. ¿Cancelarlo y salir?");
  op.texto_accion = QStringLiteral("Cancelar y salir");
  op.texto_seguro = QStringLiteral("Seguir enviando");

  const struct {
    const char* caso;
    std::vector<int> teclas;
    int resultado;
  } casos[] = {
      {"Enter", {Qt::Key_Return}, QDialog::Rejected},
      {"Esc", {Qt::Key_Escape}, QDialog::Rejected},
      {"Tab, Enter", {Qt::Key_Tab, Qt::Key_Return}, QDialog::Accepted},
      {"Tab, Tab, Enter", {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return}, QDialog::Rejected},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    auto* d = new DialogoConfirmacion(&ventana, op);
    QSignalSpy fin(d, &QDialog::finished);
    d->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    ASSERT_TRUE(QTest::qWaitFor([&] { return d->boton_seguro()->hasFocus(); }, 3000));
    EXPECT_TRUE(d->isModal() || d->windowModality() == Qt::WindowModal);
    for (int t : c.teclas) {
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : d,
                      static_cast<Qt::Key>(t));
    }
    ASSERT_TRUE(fin.count() == 1 || fin.wait(3000));
    EXPECT_EQ(fin.at(0).at(0).toInt(), c.resultado);
    EXPECT_FALSE(d->isVisible());
    // Read as a dialog by its title, with its message and two named buttons; nothing else.
    QAccessibleInterface* i = interfaz(d);
    EXPECT_EQ(i->role(), QAccessible::Dialog);
    EXPECT_EQ(i->text(QAccessible::Name), op.titulo);
    EXPECT_EQ(d->findChildren<QLabel*>().size(), 0) << "a stock icon or text label";
    EXPECT_EQ(d->findChildren<Boton*>().size(), 2);
    delete d;
  }
}

TEST(DialogoConfirmacion, IsCutToARoundedCard) {
  QWidget ventana;
  ventana.resize(600, 400);
  ventana.show();
  auto* d = new DialogoConfirmacion(
      &ventana, {QStringLiteral("Revocar paquete"), QStringLiteral("¿Revocar el paquete?"),
                 QStringLiteral("Revocar"), QStringLiteral("BLOCK"), QStringLiteral("No revocar")});
  d->open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
  EXPECT_TRUE(d->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_FALSE(d->mask().contains(QPoint(0, 0)));
  EXPECT_TRUE(d->mask().contains(QPoint(d->width() / 2, d->height() / 2)));
  d->reject();
  delete d;
}

// The file dialog opens in the user's home folder, wherever the program was started.
TEST(SelectorArchivos, OpensInTheHomeFolderNotTheWorkingFolder) {
  QTemporaryDir trabajo;
  ASSERT_TRUE(trabajo.isValid());
  const QString antes = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(trabajo.path()));
  QWidget ventana;
  SelectorArchivos* s = SelectorArchivos::de(&ventana);
  const QString carpeta = s->dialogo()->directory().absolutePath();
  QDir::setCurrent(antes);
  EXPECT_EQ(QDir(carpeta).canonicalPath(), QDir(QDir::homePath()).canonicalPath());
  EXPECT_NE(QDir(carpeta).canonicalPath(), QDir(trabajo.path()).canonicalPath());
}

// The file dialog speaks Spanish once Qt's translation is installed, as the program does at
// its start (the package qt6-translations-l10n holds it).
TEST(SelectorArchivos, TheFileDialogSpeaksSpanish) {
  ASSERT_TRUE(instalar_traduccion_qt()) << "qtbase_es not found";
  EXPECT_TRUE(instalar_traduccion_qt());  // a second call changes nothing
  QWidget ventana;
  SelectorArchivos* s = SelectorArchivos::de(&ventana);
  QFileDialog* d = s->dialogo();
  d->setOption(QFileDialog::DontUseNativeDialog);
  auto* botones = d->findChild<QDialogButtonBox*>();
  ASSERT_NE(botones, nullptr);
  ASSERT_NE(botones->button(QDialogButtonBox::Open), nullptr);
  EXPECT_EQ(botones->button(QDialogButtonBox::Open)->text().remove(QLatin1Char('&')),
            QStringLiteral("Abrir"));
  EXPECT_EQ(botones->button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')),
            QStringLiteral("Cancelar"));
}

// The file dialog's type column is Spanish too: Qt's own words for a folder and a drive, which
// its catalogue lacks, and the MIME database's names of file types.
TEST(SelectorArchivos, TheFileDialogNamesTypesInSpanish) {
  ASSERT_TRUE(instalar_traduccion_qt()) << "qtbase_es not found";
  QTemporaryDir carpeta;
  ASSERT_TRUE(carpeta.isValid());
  ASSERT_TRUE(QDir(carpeta.path()).mkdir(QStringLiteral("fotos")));
  QFile pdf(carpeta.filePath(QStringLiteral("informe.pdf")));
  ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
  pdf.write("%PDF-1.4\n");
  pdf.close();

  QWidget ventana;
  QFileDialog* d = SelectorArchivos::de(&ventana)->dialogo();
  d->setOption(QFileDialog::DontUseNativeDialog);
  d->setDirectory(carpeta.path());
  auto* modelo = d->findChild<QFileSystemModel*>();
  ASSERT_NE(modelo, nullptr);
  EXPECT_EQ(modelo->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Tipo"));
  const struct {
    QString ruta;
    std::string tipo;
  } casos[] = {
      {carpeta.filePath(QStringLiteral("fotos")), "Carpeta"},
      {carpeta.filePath(QStringLiteral("informe.pdf")), "documento PDF"},
      {QDir::rootPath(), "Unidad"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta.toStdString());
    // The model learns a file's type from its worker thread.
    QString tipo;
    (void)QTest::qWaitFor(
        [&] {
          tipo = modelo->index(c.ruta, 2).data().toString();
          return !tipo.isEmpty();
        },
        5000);
    EXPECT_EQ(tipo.toStdString(), c.tipo);
  }
}

// Qt's file dialog keeps its state (column widths, sorting, folders visited) in the user's
// QtProject settings, read by the next dialog of any program. This process keeps its own, so
// that a test neither finds an earlier run's state nor leaves its own behind.
void ajustes_de_qt_aparte() {
  static QTemporaryDir carpeta;
  ASSERT_TRUE(carpeta.isValid());
  for (const auto formato : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(formato, QSettings::UserScope, carpeta.path());
  }
}

// The file dialog writes a file's date as the rest of the program writes dates, not as the
// system's locale would have Qt write it ("5 Mar 2026 09:07:00" under C, as CTest runs,
// "5/3/26 9:07" under es_ES), and a screen reader reads the same. Sorting by that column orders
// by time, which is neither the order of the names nor that of the dates' texts, and a file
// picked by keyboard from the sorted list comes back with its path.
TEST(SelectorArchivos, TheFileDialogWritesDatesAsTheProgramDoesAndSortsThemByTime) {
  ASSERT_TRUE(instalar_traduccion_qt()) << "qtbase_es not found";
  QTemporaryDir carpeta;
  ASSERT_TRUE(carpeta.isValid());
  const struct {
    QString nombre;
    QDateTime cuando;
    QString texto;
  } archivos[] = {
      {QStringLiteral("acta.txt"), QDateTime(QDate(2026, 3, 5), QTime(9, 7)),
       QStringLiteral("05/03/2026 09:07")},
      {QStringLiteral("balance.txt"), QDateTime(QDate(2024, 11, 20), QTime(23, 59)),
       QStringLiteral("20/11/2024 23:59")},
      {QStringLiteral("contrato.txt"), QDateTime(QDate(2025, 7, 1), QTime(0, 0)),
       QStringLiteral("01/07/2025 00:00")},
  };
  const QStringList por_tiempo = {QStringLiteral("balance.txt"), QStringLiteral("contrato.txt"),
                                  QStringLiteral("acta.txt")};
  for (const auto& a : archivos) {
    QFile f(carpeta.filePath(a.nombre));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("datos\n");
    ASSERT_TRUE(f.flush());
    ASSERT_TRUE(f.setFileTime(a.cuando, QFileDevice::FileModificationTime));
  }

  ajustes_de_qt_aparte();
  QWidget ventana;
  ventana.resize(900, 600);
  ventana.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&ventana));
  SelectorArchivos* s = SelectorArchivos::de(&ventana);
  QFileDialog* d = s->dialogo();
  d->setOption(QFileDialog::DontUseNativeDialog);
  d->setDirectory(carpeta.path());
  d->resize(800, 500);
  auto* arbol = d->findChild<QTreeView*>(QStringLiteral("treeView"));
  ASSERT_NE(arbol, nullptr);
  // A narrow date column, as the state another program's dialog saved may leave it.
  arbol->header()->resizeSection(3, 40);
  std::optional<QStringList> elegidas;
  s->abrir(&ventana, [&](const QStringList& rutas) { elegidas = rutas; });
  ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
  ASSERT_TRUE(arbol->isVisible());
  QAbstractItemModel* m = arbol->model();
  auto celda = [&](int fila, int columna) { return m->index(fila, columna, arbol->rootIndex()); };
  auto nombres = [&] {
    QStringList n;
    for (int r = 0; r < m->rowCount(arbol->rootIndex()); ++r) n << celda(r, 0).data().toString();
    return n;
  };
  // The folder is read, and the files' dates learnt, on the model's worker thread.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        if (m->rowCount(arbol->rootIndex()) != 3) return false;
        for (int r = 0; r < 3; ++r) {
          if (celda(r, 3).data().toString().isEmpty()) return false;
        }
        return true;
      },
      5000));
  EXPECT_EQ(m->headerData(3, Qt::Horizontal).toString().toStdString(), "Última modificación");
  // The column holds the whole date and its title, cut short by neither.
  QHeaderView* cabecera = arbol->header();
  EXPECT_GE(cabecera->sectionSize(3), static_cast<QAbstractItemView*>(arbol)->sizeHintForColumn(3));
  EXPECT_GE(cabecera->sectionSize(3), cabecera->sectionSizeHint(3));
  QAccessibleInterface* tabla = interfaz(arbol);
  ASSERT_NE(tabla, nullptr);
  ASSERT_NE(tabla->tableInterface(), nullptr);
  for (const auto& a : archivos) {
    SCOPED_TRACE(a.nombre.toStdString());
    const int fila = static_cast<int>(nombres().indexOf(a.nombre));
    ASSERT_GE(fila, 0);
    EXPECT_EQ(celda(fila, 3).data().toString().toStdString(), a.texto.toStdString());
    QAccessibleInterface* lectura = tabla->tableInterface()->cellAt(fila, 3);
    ASSERT_NE(lectura, nullptr);
    EXPECT_EQ(lectura->text(QAccessible::Name).toStdString(), a.texto.toStdString());
  }

  // A click on the column's header sorts by it; a second one turns the order round.
  const QPoint en_fecha(cabecera->sectionViewportPosition(3) + cabecera->sectionSize(3) / 2,
                        cabecera->height() / 2);
  ASSERT_TRUE(cabecera->viewport()->rect().contains(en_fecha));
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    const Qt::SortOrder antes = cabecera->sortIndicatorOrder();
    QTest::mouseClick(cabecera->viewport(), Qt::LeftButton, {}, en_fecha);
    ASSERT_EQ(cabecera->sortIndicatorSection(), 3);
    if (vez > 0) {
      EXPECT_NE(cabecera->sortIndicatorOrder(), antes);
    }
    QStringList esperado = por_tiempo;
    if (cabecera->sortIndicatorOrder() == Qt::DescendingOrder)
      std::reverse(esperado.begin(), esperado.end());
    EXPECT_TRUE(QTest::qWaitFor([&] { return nombres() == esperado; }, 3000))
        << nombres().join(QLatin1Char(' ')).toStdString();
  }

  // The middle file in either order, picked and opened by keyboard.
  arbol->setFocus(Qt::TabFocusReason);
  QTest::keyClick(arbol, Qt::Key_Home);
  QTest::keyClick(arbol, Qt::Key_Down);
  ASSERT_EQ(arbol->currentIndex().data().toString(), QStringLiteral("contrato.txt"));
  QTest::keyClick(arbol, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return elegidas.has_value(); }, 3000));
  EXPECT_EQ(*elegidas, QStringList{carpeta.filePath(QStringLiteral("contrato.txt"))});
  EXPECT_FALSE(d->isVisible());
}

// Every tooltip, on any screen and from any widget (one with a style sheet of its own too),
// has the one look: the theme's colours and font, cut to a rounded card.
TEST(Ayudas, EveryTooltipHasTheOneLook) {
  usar_estilo_barras();
  auto* caja = new QWidget;
  auto* l = new QHBoxLayout(caja);
  auto* simple = new QWidget;
  auto* con_hoja = new QWidget;
  con_hoja->setStyleSheet(QStringLiteral("QWidget { background: transparent; }"));
  for (QWidget* x : {simple, con_hoja}) {
    x->setMinimumSize(60, 40);
    l->addWidget(x);
  }
  auto w = ventana_con(caja, 300, 100);
  for (QWidget* x : {simple, con_hoja}) {
    QToolTip::showText(x->mapToGlobal(QPoint(5, 5)), QStringLiteral("Copiar ID"), x);
    ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 3000));
    QWidget* ayuda = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets()) {
      if (ayudas::es_ayuda(t) && t->isVisible()) ayuda = t;
    }
    ASSERT_NE(ayuda, nullptr);
    EXPECT_EQ(ayuda->palette().color(QPalette::ToolTipBase), ayudas::FONDO);
    EXPECT_EQ(ayuda->palette().color(QPalette::ToolTipText), ayudas::TEXTO);
    EXPECT_EQ(ayuda->font().pixelSize(), 12);
    EXPECT_FALSE(ayuda->mask().isEmpty());
    EXPECT_FALSE(ayuda->mask().contains(QPoint(0, 0)));
    QToolTip::hideText();
    ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000));
  }
}

TEST(FilaAdaptable, TightensWhatItHoldsInItsCompactForm) {
  const struct {
    int ancho;
    bool columna;
    bool compacta;
  } casos[] = {{500, false, false}, {400, false, false}, {399, false, true},
               {300, false, true},  {299, true, false},  {200, true, false}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ancho);
    auto* f = new FilaAdaptable(400, 30);
    f->caja()->addWidget(new QWidget);
    f->caja()->addWidget(new QWidget);
    std::vector<bool> llamadas;
    f->set_forma_compacta(300, [&llamadas, f](bool compacta) {
      llamadas.push_back(compacta);
      f->caja()->setSpacing(compacta ? 20 : 30);
    });
    auto w = ventana_con(f, c.ancho, 300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f->width() == c.ancho; }, 5000));
    EXPECT_EQ(f->en_columna(), c.columna);
    EXPECT_EQ(f->compacta(), c.compacta);
    EXPECT_EQ(f->caja()->spacing(), c.compacta ? 20 : 30);
    // Told once on entering the compact form, never while outside it.
    EXPECT_EQ(llamadas, c.compacta ? std::vector<bool>{true} : std::vector<bool>{});
    w->resize(600, 300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f->width() == 600; }, 5000));
    EXPECT_FALSE(f->compacta());
    EXPECT_EQ(f->caja()->spacing(), 30);
  }
}

}  // namespace
}  // namespace velquin::views
