#include "kit/fuentes.h"

#include "kit/icono.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QStringList>

#include <algorithm>
#include <iterator>

namespace velquin::views {

namespace {

constexpr const char* kRobotoDir = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF";
// The Roboto weights used; each is the file Roboto-<style>.ttf.
constexpr const char* kRobotoStyles[] = {"Regular", "Medium", "Bold", "Black", "Light"};

// True when the system's font list (fontconfig) already has every Roboto weight used here.
bool roboto_en_el_sistema() {
  const QStringList estilos = QFontDatabase::styles(QStringLiteral("Roboto"));
  return std::all_of(std::begin(kRobotoStyles), std::end(kRobotoStyles), [&](const char* e) {
    return estilos.contains(QString::fromLatin1(e), Qt::CaseInsensitive);
  });
}

}  // namespace

bool cargar_fuentes() {
  static bool cargadas = false;
  static bool iconos_ok = false;
  if (cargadas) return iconos_ok;
  cargadas = true;

  // fonts-roboto is normally in the system's font list already; parsing its files again costs
  // a few milliseconds of every start. They are added only where fontconfig lacks them.
  if (!roboto_en_el_sistema()) {
    for (const char* estilo : kRobotoStyles) {
      const QString f = QStringLiteral("Roboto-%1.ttf").arg(QString::fromLatin1(estilo));
      QString ruta = QDir(QString::fromLatin1(kRobotoDir)).filePath(f);
      if (!QFile::exists(ruta)) {
        // Other layouts of the Debian package.
        ruta = QStringLiteral("/usr/share/fonts/truetype/roboto/hinted/") + f;
      }
      if (QFile::exists(ruta)) QFontDatabase::addApplicationFont(ruta);
    }
  }
  // The icon fonts are opened when first drawn; here only their presence is checked.
  iconos_ok = fuentes_de_iconos_incluidas();
  QFont base(QStringLiteral("Roboto"));
  base.setPixelSize(14);
  QApplication::setFont(base);
  return iconos_ok;
}

QFont fuente(int tamano, int peso, double espaciado) {
  QFont f(QStringLiteral("Roboto"));
  f.setPixelSize(std::max(1, tamano));
  f.setWeight(static_cast<QFont::Weight>(peso));
  if (espaciado != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, espaciado);
  return f;
}

}  // namespace velquin::views
