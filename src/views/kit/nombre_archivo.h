#pragma once

// A file's name on one line: a name too long for its room loses letters in the middle and keeps
// its extension ("informe_anual_de_cu….pdf"), so what kind of file it is stays readable. The
// whole name stays the label's text: screen readers read it, and hovering shows it.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

class QFontMetrics;

namespace velquin::views {

// The extension `nombre` keeps when it is shortened: ".pdf", ".tar.gz"; empty for a name
// without one (or a hidden file's leading dot, as in ".bashrc").
[[nodiscard]] QString extension_de(const QString& nombre);

// `nombre` as it fits `ancho` pixels in `metricas`: itself when it fits; else its start, "…",
// its end and the whole extension; a name whose extension alone does not fit loses its middle.
[[nodiscard]] QString elidir_nombre_archivo(const QString& nombre, const QFontMetrics& metricas,
                                            int ancho);

class EtiquetaNombreArchivo : public QLabel {
  Q_OBJECT
 public:
  EtiquetaNombreArchivo(const QFont& fuente, const QColor& color, QWidget* parent = nullptr);
  // The text drawn at the label's present width.
  [[nodiscard]] QString texto_visible() const;
  [[nodiscard]] bool recortado() const { return texto_visible() != text(); }

 protected:
  void paintEvent(QPaintEvent* e) override;
  // A shortened name shows its whole self as the tooltip.
  bool event(QEvent* e) override;
};

}  // namespace velquin::views
