#pragma once

// The dashboard's file dialog: one single-file open dialog attached to the window, kept for the
// window's life once created, whose dates read as the rest of the program writes them. Tests
// cannot drive a system dialog, so they hand in the answer.

#include <QObject>
#include <QStringList>

#include <functional>

class QFileDialog;
class QWidget;

namespace velquin::views {

class SelectorArchivos : public QObject {
  Q_OBJECT

 public:
  using AlCerrar = std::function<void(const QStringList& rutas)>;
  using Respuesta = std::function<QStringList()>;

  // The picker attached to `ventana`, created with its dialog on first use.
  static SelectorArchivos* de(QWidget* ventana);

  // Opens the dialog (no title or type filter; first in the user's home folder, then where the
  // last choice was made). When it closes, `al_cerrar` runs with the chosen paths, none when
  // cancelled, unless `contexto` has gone by then.
  void abrir(QObject* contexto, AlCerrar al_cerrar);

  // While set, abrir() shows nothing and answers at once with what `respuesta` returns (an
  // empty list is a cancelled dialog). An empty function restores the real dialog.
  static void responder_en_pruebas(Respuesta respuesta);

  [[nodiscard]] QFileDialog* dialogo() const noexcept { return dialogo_; }

 private:
  explicit SelectorArchivos(QWidget* ventana);
  // Closes what the dialog leaves open and makes the window active again.
  void devolver_foco();
  // Keeps the name field's completion list from showing while the dialog is closed.
  void vigilar_completado();
  bool eventFilter(QObject* o, QEvent* e) override;
  QFileDialog* dialogo_;
};

}  // namespace velquin::views
