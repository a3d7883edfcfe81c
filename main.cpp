#include <iostream>

int main() {
  std::cout << "Iniciando Interfaz Gráfica de Velquin..." << std::endl;
  std::cout << "La interfaz gráfica todavía no está disponible en esta versión." << std::endl;
  return 0;
}
