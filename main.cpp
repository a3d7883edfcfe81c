#include "views/main_window.h"
#include "views/widgets.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>

#include <iostream>

int main(int argc, char** argv) {
  std::cout << "Iniciando Interfaz Gráfica de Velquin..." << std::endl;
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  velquin::views::cargar_fuentes();

  // Qt's own dialogs (the file dialog) speak Spanish like the rest of the interface.
  QTranslator qt_es;
  if (qt_es.load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qt_es);
  }

  velquin::views::VentanaPrincipal ventana;
  velquin::views::main(ventana);
  ventana.show();
  return QApplication::exec();
}
