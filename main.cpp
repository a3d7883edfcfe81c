#include "views/main_window.h"
#include "views/widgets.h"

#include <QApplication>
#include <QStyleFactory>

#include <iostream>

int main(int argc, char** argv) {
  std::cout << "Iniciando Interfaz Gráfica de Velquin..." << std::endl;
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  velquin::views::cargar_fuentes();

  velquin::views::VentanaPrincipal ventana;
  velquin::views::main(ventana);
  ventana.show();
  return QApplication::exec();
}
