#pragma once

// The notice under the file card: why the pick cannot be sent, or why the last send failed,
// in red with its icon, until the next pick or send. After a failed send that left its sealed
// package beside the file it says so and offers to delete that very package.

#include "core/paquete_en_disco.h"
#include "kit/caja.h"

#include <QString>

#include <optional>

namespace velquin::views {
class Boton;
class Icono;
class Parrafo;
}  // namespace velquin::views

namespace velquin::views::dashboard {

class Panel;

// Hidden until there is something to say. Screen readers get it as an alert named by its
// sentence, with the line about the package as its description.
class AvisoTarjeta : public Caja {
  Q_OBJECT

 public:
  explicit AvisoTarjeta(QWidget* parent = nullptr);

  // Lets the delete button remove the package through the screen's controller, and the
  // outcome be said in the window's bar.
  void atender(dashboard::Panel& panel);

  // A pick that cannot be sent; announced like a bar.
  void mostrar_rechazo(const QString& motivo);
  // The last send failed with `mensaje` (also in the bar, which announces it), leaving
  // `dejado` beside the file when set.
  void mostrar_fallo(const QString& mensaje, const std::optional<PaqueteDejado>& dejado);
  // Nothing to say any more (a new pick or send).
  void limpiar();

  [[nodiscard]] QString mensaje() const;
  // The line about the package left, empty when none is shown.
  [[nodiscard]] QString linea_copia() const;

 private:
  void borrar_copia();
  // `vigente`: the notice still shows the package that was removed.
  void al_borrar(const ResultadoBorradoPaquete& r, const QString& nombre, bool vigente);
  void quitar_copia();

  Icono* icono_ = nullptr;
  Parrafo* mensaje_ = nullptr;
  Parrafo* copia_ = nullptr;
  Boton* borrar_ = nullptr;
  dashboard::Panel* panel_ = nullptr;
  // Exactly what the send reported leaving: nothing recomputed from a path picked later.
  std::optional<PaqueteDejado> dejado_;
  // Bumped by every change, so that a removal ending after one leaves the notice alone.
  int version_ = 0;
};

// The line about a package left beside the file: "Se ha dejado una copia cifrada de 1024,0 MB
// junto al archivo".
[[nodiscard]] QString texto_copia_dejada(std::uint64_t bytes);

}  // namespace velquin::views::dashboard
