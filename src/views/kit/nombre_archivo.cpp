/*
 * Finds a short alphanumeric extension and shortens file names around it, and a label paints that
 * shortened form while its text stays the whole name. punto_de_extension finds a candidate dot
 * before a given end; extension_de calls it twice so that ".tar" pairs stay together;
 * elidir_nombre_archivo elides only the part before the extension. The label works this out again
 * at every paint and tooltip, from its present contents width.
 */
#include "kit/nombre_archivo.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace velquin::views {

namespace {

// Longer "extensions" are rather part of the name ("acta.reunion_de_socios").
constexpr int kLargoMaximoExtension = 8;

// `hasta` is the exclusive end of the part searched. For "copia.tar.gz" and hasta 12 the last dot
// is 9 and "gz" passes, so 9; with hasta 9 the dot is 5 and "tar" passes, so 5.
int punto_de_extension(const QString& nombre, int hasta) {
  const int punto = static_cast<int>(nombre.lastIndexOf(QLatin1Char('.'), hasta - 1));
  // A dot at 0 is a hidden file such as ".bashrc"; a dot at hasta - 1 has nothing after it, as in
  // "nombre.".
  if (punto <= 0 || punto >= hasta - 1) return -1;  // none, a leading dot, or a trailing one
  const QStringView sufijo = QStringView(nombre).mid(punto + 1, hasta - punto - 1);
  if (sufijo.size() > kLargoMaximoExtension) return -1;
  // A suffix holding any other sign, as "2-beta" in "v1.2-beta", is no extension.
  for (QChar c : sufijo) {
    if (!c.isLetterOrNumber()) return -1;
  }
  return punto;
}

}  // namespace

QString extension_de(const QString& nombre) {
  const int punto = punto_de_extension(nombre, static_cast<int>(nombre.size()));
  if (punto < 0) return {};
  // A compressed archive keeps both parts: ".tar.gz", ".tar.xz".
  const int antes = punto_de_extension(nombre, punto);
  // "copia.tar.gz" yields ".tar.gz", while "datos.zip.gz" yields only ".gz" because its earlier
  // part is not ".tar".
  if (antes > 0 && QStringView(nombre)
                           .mid(antes, punto - antes)
                           .compare(QLatin1String(".tar"), Qt::CaseInsensitive) == 0) {
    return nombre.mid(antes);
  }
  return nombre.mid(punto);
}

QString elidir_nombre_archivo(const QString& nombre, const QFontMetrics& metricas, int ancho) {
  if (metricas.horizontalAdvance(nombre) <= ancho) return nombre;
  const QString extension = extension_de(nombre);
  const QString puntos = QStringLiteral("…");
  // The extension is kept only when "…" followed by it fits; otherwise the whole name loses its
  // middle.
  if (!extension.isEmpty() && metricas.horizontalAdvance(puntos + extension) <= ancho) {
    const QString base = nombre.left(nombre.size() - extension.size());
    // The base gets the width left after the extension, and elidedText adds its own ellipsis
    // inside that width.
    const int resto = ancho - metricas.horizontalAdvance(extension);
    QString corta = metricas.elidedText(base, Qt::ElideMiddle, resto);
    // When elidedText returns nothing, a bare ellipsis still shows that letters were cut.
    if (corta.isEmpty()) corta = puntos;
    return corta + extension;
  }
  return metricas.elidedText(nombre, Qt::ElideMiddle, ancho);
}

EtiquetaNombreArchivo::EtiquetaNombreArchivo(const QFont& fuente, const QColor& color,
                                             QWidget* parent)
    : QLabel(parent) {
  setFont(fuente);
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, color);
  pal.setColor(QPalette::Text, color);
  setPalette(pal);
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  // Takes the width it is given, not its whole name's.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString EtiquetaNombreArchivo::texto_visible() const {
  // contentsRect leaves out margins and frame, so the name is fitted to the room text actually
  // has.
  return elidir_nombre_archivo(text(), fontMetrics(), contentsRect().width());
}

void EtiquetaNombreArchivo::paintEvent(QPaintEvent* e) {
  const QString visible = texto_visible();
  // An uncut name is left to QLabel; a cut one is drawn by the style with the label's alignment,
  // mirrored for right-to-left layouts.
  if (visible == text()) {
    QLabel::paintEvent(e);
    return;
  }
  QPainter p(this);
  style()->drawItemText(&p, contentsRect(),
                        static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())),
                        palette(), isEnabled(), visible, foregroundRole());
}

bool EtiquetaNombreArchivo::event(QEvent* e) {
  // Only when no tooltip was set on the label; a set tooltip is left to QLabel.
  if (e->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    auto* ayuda = static_cast<QHelpEvent*>(e);
    if (recortado()) {
      QToolTip::showText(ayuda->globalPos(), text(), this);
    } else {
      QToolTip::hideText();
      // An uncut name hides any tooltip still showing and lets the event go unhandled; returning
      // true keeps QLabel from showing anything.
      e->ignore();
    }
    return true;
  }
  return QLabel::event(e);
}

}  // namespace velquin::views
