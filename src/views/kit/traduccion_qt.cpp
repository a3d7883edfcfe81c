#include "kit/traduccion_qt.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace velquin::views {

bool instalar_traduccion_qt() {
  static bool instalada = false;
  if (instalada) return true;
  auto* traductor = new QTranslator(QCoreApplication::instance());
  if (!traductor->load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete traductor;
    return false;
  }
  instalada = QCoreApplication::installTranslator(traductor);
  return instalada;
}

}  // namespace velquin::views
