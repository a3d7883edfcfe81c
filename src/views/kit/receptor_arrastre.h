#pragma once

// Lets a widget take one file dragged from the desktop or a file manager. A drop of exactly one
// local file hands its path on; a folder, several files or anything else is refused and says so.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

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

  // The one local regular file among `datos`, or an empty text when there is not exactly one.
  [[nodiscard]] static QString archivo_unico(const QMimeData& datos);

 protected:
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  AlSoltar al_soltar_;
  AlRechazar al_rechazar_;
};

}  // namespace velquin::views
