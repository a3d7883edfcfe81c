// The floor of the cold start benchmark: the smallest Qt Widgets program that opens a window
// of Velquin's size with one line of text, started and watched exactly like velquin.
#include <QApplication>
#include <QLabel>

#include <iostream>

int main(int argc, char** argv) {
  std::cout << "Hola" << std::endl;
  QApplication app(argc, argv);
  QLabel hola(QStringLiteral("Hola, mundo"));
  hola.setAlignment(Qt::AlignCenter);
  hola.resize(1100, 700);
  hola.show();
  return QApplication::exec();
}
