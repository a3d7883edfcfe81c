#include "kit/fuentes.h"
#include "kit/traduccion_qt.h"
#include "services/libcurl_diferida.h"
#include "views/main_window.h"

#include <QApplication>
#include <QStyleFactory>

#include <cstring>
#include <iostream>

namespace {

// `--version` and `--help` answer with one line and no window; any other argument is left to
// Qt, and the program itself reads none.
bool responder_opcion(int argc, char** argv) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--version") == 0) {
    std::cout << "velquin " VELQUIN_VERSION << std::endl;
    return true;
  }
  if (std::strcmp(argv[1], "--help") == 0) {
    std::cout << "Uso: velquin [--version | --help]; sin opciones abre la ventana y guarda "
                 "boveda_local.db y lee .env en la carpeta actual."
              << std::endl;
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (responder_opcion(argc, argv)) return 0;
  std::cout << "Iniciando Interfaz Gráfica de Velquin..." << std::endl;
  QApplication app(argc, argv);
  // Loaded on the other core while the first screen is built, which needs it only for its
  // settings check.
  velquin::precargar_libcurl();
  // Lets the desktop match the window to its menu entry and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("app.velquin.Velquin"));
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  velquin::views::cargar_fuentes();

  // Qt's own dialogs (the file dialog) speak Spanish like the rest of the interface.
  if (!velquin::views::instalar_traduccion_qt()) {
    std::cout << "Aviso: no se ha encontrado la traducción de Qt (qt6-translations-l10n); los "
                 "diálogos del sistema saldrán en inglés."
              << std::endl;
  }

  velquin::views::VentanaPrincipal ventana;
  velquin::views::main(ventana);
  ventana.show();
  return QApplication::exec();
}
