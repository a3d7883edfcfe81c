#pragma once

// Lets a widget take one file dragged from the desktop or a file manager. A drop of exactly one
// local file hands its path on; a folder, several files or anything else is refused and says so
// (a single folder may be handed on to a handler of its own). While addresses are dragged over
// the widget it may be highlighted.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

class QMimeData;
class QWidget;

namespace velquin::views {

class ReceptorArrastre : public QObject {
  Q_OBJECT

 public:
  using AlSoltar = std::function<void(const QString& ruta)>;
  using AlRechazar = std::function<void()>;

  // Installs itself on `destino` (and is its child); `al_soltar` gets the path of a single
  // dropped file, `al_rechazar` runs for any other drop.
  ReceptorArrastre(QWidget* destino, AlSoltar al_soltar, AlRechazar al_rechazar);

  using AlResaltar = std::function<void(bool encima)>;

  // `resaltar(true)` when addresses are dragged onto the widget, `resaltar(false)` when they
  // leave it or are dropped.
  void al_resaltar(AlResaltar resaltar) { al_resaltar_ = std::move(resaltar); }
  // A drop of exactly one local folder goes to `soltar` instead of being refused.
  void al_soltar_carpeta(AlSoltar soltar) { al_soltar_carpeta_ = std::move(soltar); }

  // The one local regular file among `datos`, or an empty text when there is not exactly one.
  [[nodiscard]] static QString archivo_unico(const QMimeData& datos);
  // The one local folder among `datos`, or an empty text when `datos` is not exactly that.
  [[nodiscard]] static QString carpeta_unica(const QMimeData& datos);

 protected:
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  void resaltar(bool encima);

  AlSoltar al_soltar_;
  AlRechazar al_rechazar_;
  AlResaltar al_resaltar_;
  AlSoltar al_soltar_carpeta_;
  bool resaltado_ = false;
};

}  // namespace velquin::views
