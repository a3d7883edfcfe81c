#pragma once

#include "services/sesion.h"
#include "services/titular_sesion.h"

#include <QColor>
#include <QMainWindow>
#include <QString>

#include <functional>
#include <optional>

namespace velquin::views {

class BarraNotificacion;

// The application window: holds the current route and its one screen, the notification bars
// (they belong to the window and outlive a navigation) and the signed-in session (memory only).
class VentanaPrincipal : public QMainWindow {
  Q_OBJECT

 public:
  explicit VentanaPrincipal(QWidget* parent = nullptr);
  ~VentanaPrincipal() override;

  // Navigates: sets the route and rebuilds its screen from scratch (route_change).
  void go(const QString& route);
  [[nodiscard]] QString route() const;
  // The screen currently shown, or nullptr.
  [[nodiscard]] QWidget* pantalla() const;

  // Raises a notification bar at the bottom of the window (about 4 seconds).
  void notificar(const QString& texto, const QColor& fondo);

  // The signed-in session, read from the holder the sign-in's service keeps it in (renewals
  // included); the window keeps no copy of its own.
  [[nodiscard]] std::optional<Sesion> sesion() const;
  [[nodiscard]] const std::shared_ptr<TitularSesion>& titular_sesion() const noexcept;
  void set_titular_sesion(std::shared_ptr<TitularSesion> titular);
  // A holder of its own for `sesion` (tests and tools that start on the dashboard).
  void set_sesion(std::optional<Sesion> sesion);

  // The notification bar on show (the newest), or nullptr once it has closed.
  [[nodiscard]] BarraNotificacion* barra() const;
  // The message shown when the current route's screen could not be built, else empty.
  [[nodiscard]] QString fallo() const;

  // A send is running for `dueno` (until it ends or `dueno` goes); `cancelar` asks it to stop.
  // Closing the window meanwhile asks first, and once agreed waits for the send to wind up.
  // A send that ends while the question is open takes the question away (raising `aviso`,
  // when given); `puede_cerrar` false keeps the window open although closing was agreed.
  void marcar_envio(QObject* dueno, std::function<void()> cancelar);
  void terminar_envio(QObject* dueno, const QString& aviso = {}, bool puede_cerrar = true);
  [[nodiscard]] bool envio_en_curso() const;
  // While set, closing during a send asks `respuesta` (true: cancel and close) instead of a
  // dialog. An empty function restores the dialog.
  static void responder_cierre_en_pruebas(std::function<bool()> respuesta);

 signals:
  void route_changed(const QString& route);

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void route_change();
  struct Impl;
  Impl* d;
};

// Applies the window settings, installs route_change and navigates to "/login".
void main(VentanaPrincipal& page);

}  // namespace velquin::views
