#include "kit/traduccion_qt.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstring>

namespace velquin::views {

namespace {

// Texts Qt's widgets ask for that the Spanish catalogue of Qt 6.4 does not hold: the file
// model's type column takes them from the icon provider, whose context is newer than the
// catalogue. Worded as the catalogue words the same terms of the file dialog.
struct Texto {
  const char* contexto;
  const char* original;
  const char* traduccion;
};
constexpr Texto kTextos[] = {
    {"QAbstractFileIconProvider", "Drive", "Unidad"},
    {"QAbstractFileIconProvider", "File", "Archivo"},
    {"QAbstractFileIconProvider", "Folder", "Carpeta"},
    {"QAbstractFileIconProvider", "Shortcut", "Acceso directo"},
    {"QAbstractFileIconProvider", "Unknown", "Desconocido"},
};

// Answers only those texts. It is installed before the catalogue, so the catalogue, which Qt
// asks first, keeps the last word on any text it holds. Qt's file model asks from its worker
// thread too; the table is constant.
class TextosQueFaltan : public QTranslator {
 public:
  using QTranslator::QTranslator;
  [[nodiscard]] bool isEmpty() const override { return false; }
  [[nodiscard]] QString translate(const char* contexto, const char* original,
                                  const char* /*desambiguacion*/, int /*n*/) const override {
    if (!contexto || !original) return {};
    for (const Texto& t : kTextos) {
      if (std::strcmp(contexto, t.contexto) == 0 && std::strcmp(original, t.original) == 0) {
        return QString::fromUtf8(t.traduccion);
      }
    }
    return {};
  }
};

}  // namespace

bool instalar_traduccion_qt() {
  static bool instalada = false;
  if (instalada) return true;
  auto* traductor = new QTranslator(QCoreApplication::instance());
  if (!traductor->load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete traductor;
    return false;
  }
  QCoreApplication::installTranslator(new TextosQueFaltan(QCoreApplication::instance()));
  QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
  instalada = QCoreApplication::installTranslator(traductor);
  return instalada;
}

}  // namespace velquin::views
