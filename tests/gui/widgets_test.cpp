// The widget toolkit: icon identifiers map to the right font and ligature, every icon the screens
// use draws a glyph, the progress ring spins only while it is shown, and a paragraph's height
// follows its text.

#include "shell_fixture.h"

#include <QFontMetricsF>
#include <QPointer>
#include <QTimer>

#include <set>

namespace velquin::test {
namespace {

using views::glifo;

struct CasoGlifo {
  const char* id;
  const char* familia;
  const char* ligadura;
};

TEST(IconTest, IdentifierPicksStyleAndLigature) {
  const CasoGlifo casos[] = {
      {"SHIELD", "Material Icons", "shield"},
      {"LOCK_OUTLINED", "Material Icons Outlined", "lock"},
      {"SHIELD_ROUNDED", "Material Icons Round", "shield"},
      {"ARROW_FORWARD_ROUNDED", "Material Icons Round", "arrow_forward"},
      {"PERSON_ADD_ALT_1_ROUNDED", "Material Icons Round", "person_add_alt_1"},
      {"LOCK_OUTLINE", "Material Icons", "lock_outline"},
      {"CHECK_CIRCLE_OUTLINE", "Material Icons", "check_circle_outline"},
      {"COPY", "Material Icons", "content_copy"},
      {"COPY_ROUNDED", "Material Icons Round", "content_copy"},
      {"SECURITY_SHARP", "Material Icons Sharp", "security"},
      {"LIGHTBULB_TWO_TONE", "Material Icons Two Tone", "lightbulb"},
  };
  for (const CasoGlifo& c : casos) {
    const views::Glifo g = glifo(QString::fromLatin1(c.id));
    EXPECT_EQ(g.familia, QString::fromLatin1(c.familia)) << c.id;
    EXPECT_EQ(g.ligadura, QString::fromLatin1(c.ligadura)) << c.id;
  }
}

// One glyph of the icon font, with ink: an unknown ligature shapes to letters and draws nothing.
::testing::AssertionResult dibuja_un_glifo(const QString& id) {
  constexpr int kTam = 48;
  if (views::glifo_icono(id) == 0) {
    return ::testing::AssertionFailure() << id.toStdString() << " is not one glyph of its font";
  }
  if (!tiene_tinta(views::pixmap_icono(id, kTam, Qt::black).toImage())) {
    return ::testing::AssertionFailure() << id.toStdString() << " draws nothing";
  }
  return ::testing::AssertionSuccess();
}

TEST(IconTest, UnknownIdentifierIsCaught) {
  EXPECT_FALSE(dibuja_un_glifo(QStringLiteral("NO_SUCH_ICON_AT_ALL")));
  EXPECT_FALSE(tiene_tinta(
      views::pixmap_icono(QStringLiteral("NO_SUCH_ICON_AT_ALL"), 48, Qt::black).toImage()));
}

// Every style draws, the two no screen uses too, and at each size the font is that size.
TEST(IconTest, EveryStyleDrawsAGlyphAtEverySize) {
  for (const char* id :
       {"SHIELD", "LOCK_OUTLINED", "SHIELD_ROUNDED", "SECURITY_SHARP", "LIGHTBULB_TWO_TONE"}) {
    EXPECT_TRUE(dibuja_un_glifo(QString::fromLatin1(id)));
  }
  for (int tam : {12, 24, 40}) {
    const QRawFont f = views::fuente_icono(QStringLiteral("SHIELD"), tam);
    ASSERT_TRUE(f.isValid());
    EXPECT_EQ(f.pixelSize(), tam);
    const QImage img = views::pixmap_icono(QStringLiteral("SHIELD"), tam, Qt::black).toImage();
    EXPECT_TRUE(tiene_tinta(img)) << tam;
  }
}

class IconsOnScreensTest : public ShellTest {
 protected:
  void recoger() {
    ASSERT_NE(ventana->centralWidget(), nullptr);
    for (auto* i : ventana->findChildren<views::Icono*>()) ids_.insert(i->identificador());
    for (auto* b : ventana->findChildren<views::Boton*>()) {
      if (!b->icono().isEmpty()) ids_.insert(b->icono());
    }
  }
  std::set<QString> ids_;
};

TEST_F(IconsOnScreensTest, EveryIdentifierUsedDrawsAGlyph) {
  const Sesion sesion = backend_.create_confirmed_user("ana@example.com", "secreto123");
  abrir();
  recoger();
  ASSERT_TRUE(pulsar("input_pass_revelar"));  // the toggle's second icon
  recoger();
  ASSERT_TRUE(pulsar("enlace_registro"));
  ASSERT_TRUE(esperar_ruta(*ventana, QStringLiteral("/register")));
  recoger();
  ventana->set_sesion(sesion);
  ventana->go(QStringLiteral("/dashboard"));
  ASSERT_NE(ventana->pantalla(), nullptr) << ventana->fallo().toStdString();
  recoger();
  env_.unset("SUPABASE_URL");
  ventana->go(QStringLiteral("/login"));  // the failure screen
  recoger();

  for (const char* esperado : {"SHIELD", "EMAIL_OUTLINED", "LOCK_OUTLINED", "LOGIN", "WAVING_HAND",
                               "ROCKET_LAUNCH", "VISIBILITY_OFF", "ERROR_OUTLINE"}) {
    EXPECT_TRUE(ids_.count(QString::fromLatin1(esperado))) << esperado << " not collected";
  }
  for (const QString& id : ids_) EXPECT_TRUE(dibuja_un_glifo(id));
}

TEST(RingTest, SpinsOnlyWhileShown) {
  views::AnilloProgreso anillo(24, Qt::blue, 3);
  anillo.show();
  const int inicio = anillo.fotogramas();
  EXPECT_TRUE(esperar([&] { return anillo.fotogramas() >= inicio + 5; }));
  anillo.hide();
  EXPECT_FALSE(anillo.isVisible());
  EXPECT_EQ(anillo.findChild<QTimer*>()->isActive(), false);
}

// Heights are remembered per width; a new text must not answer with the old text's height.
TEST(ParrafoTest, HeightFollowsTheTextAndTheWidth) {
  views::Parrafo p(QStringLiteral("una línea"), views::fuente(16), Qt::white, 400);
  const int una = p.heightForWidth(400);
  EXPECT_GT(una, 0);
  EXPECT_EQ(p.heightForWidth(400), una);
  EXPECT_GT(p.heightForWidth(60), una);  // narrower: the words wrap
  p.setText(
      QStringLiteral("muchas palabras que no caben en una sola línea de cuatrocientos "
                     "píxeles de ancho y por eso se parten en varias"));
  EXPECT_GT(p.heightForWidth(400), una);
  EXPECT_EQ(p.sizeHint().height(), p.heightForWidth(p.sizeHint().width()));
  p.setText(QStringLiteral("una línea"));
  EXPECT_EQ(p.heightForWidth(400), una);

  // A column wider than the paragraph: it is laid out at its maximum width, so its height is
  // the one for that width (a path that wraps at 400 but not at 420 lost its last line).
  p.setText(
      QStringLiteral("Define SUPABASE_URL en la carpeta "
                     "(/tmp/una/ruta/muy/larga/sin/espacios/donde/partir/la/linea)."));
  EXPECT_EQ(p.heightForWidth(2000), p.heightForWidth(400));
}

}  // namespace
}  // namespace velquin::test
