#pragma once

// The file dialog's modification dates in the form the rest of the program writes dates,
// "18/12/2026 15:25", whatever the system's locale. Qt's file model writes them in the system's
// locale, which on a machine with none set is English ("18 Dec 2026 15:25"), and in a short
// form whose order of day and month differs from country to country.

#include <QIdentityProxyModel>
#include <QString>

class QDateTime;
class QFileDialog;

namespace velquin::views {

// A file's date as the dialog shows it: day/month/year hours:minutes in local time; empty for an
// unknown date.
[[nodiscard]] QString texto_fecha_archivo(const QDateTime& cuando);

// A QFileSystemModel seen unchanged but for the text of its modification-date column, which
// texto_fecha_archivo writes from the date the model already holds for the file (nothing more is
// read from the disk). Sorting, paths, the other columns and every other role are the file
// model's own, and screen readers read the same text as is drawn.
class FechasArchivos : public QIdentityProxyModel {
  Q_OBJECT

 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  [[nodiscard]] QVariant data(const QModelIndex& indice, int rol) const override;
};

// Puts a FechasArchivos between `dialogo`'s file model and its views (the name field's completion
// too), and makes the date column wide enough for the date and its title in the view's present
// font. Returns whether the dates are in place; a dialog drawn by the system has no such views,
// and is left as it is. Calling it again only widens the column, should the font have grown.
bool mostrar_fechas_propias(QFileDialog* dialogo);

}  // namespace velquin::views
