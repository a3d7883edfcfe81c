#include "kit/texto.h"

#include "kit/fuentes.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velquin::views {

QLabel* texto(const QString& contenido, int tamano, const QColor& color, int peso,
              double espaciado) {
  auto* l = new QLabel(contenido);
  l->setFont(fuente(tamano, peso, espaciado));
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, color);
  pal.setColor(QPalette::Text, color);
  l->setPalette(pal);
  l->setTextFormat(Qt::PlainText);
  return l;
}

Parrafo::Parrafo(QString contenido, QFont font, QColor color, int ancho, double alto_linea,
                 QWidget* parent)
    : QWidget(parent),
      texto_(std::move(contenido)),
      font_(std::move(font)),
      color_(std::move(color)),
      ancho_(ancho),
      alto_linea_(alto_linea) {
  QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
  sp.setHeightForWidth(true);
  setSizePolicy(sp);
  setMaximumWidth(ancho_);
  setFont(font_);
}

void Parrafo::setText(const QString& contenido) {
  texto_ = contenido;
  altos_.clear();
  ancho_natural_ = -1;
  updateGeometry();
  update();
  QAccessibleEvent cambio(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&cambio);
}

void Parrafo::set_color(const QColor& color) {
  color_ = color;
  update();
}

void Parrafo::set_alineacion(Qt::Alignment alineacion) {
  alineacion_ = alineacion;
  update();
}

namespace {

// The text with a word joiner after each slash of a web address, so that a line never breaks
// inside "https://…". An address wider than a whole line `ancho` may break after a slash of its
// path instead (a zero-width space there), and anywhere only where a piece is still too wide.
QString sin_cortes_en_direcciones(const QString& texto, const QFontMetricsF& fm, qreal ancho) {
  static const QRegularExpression kDireccion(QStringLiteral(R"(https?://\S+)"));
  if (!texto.contains(QStringLiteral("://"))) return texto;
  QString out;
  qsizetype desde = 0;
  for (const QRegularExpressionMatch& m : kDireccion.globalMatch(texto)) {
    out += texto.mid(desde, m.capturedStart() - desde);
    const QString direccion = m.captured();
    const bool cabe = fm.horizontalAdvance(direccion) <= ancho;
    // The slashes of the path start after "scheme://host"; the scheme's stay together.
    const qsizetype ruta = direccion.indexOf(QStringLiteral("://")) + 3;
    for (qsizetype i = 0; i < direccion.size(); ++i) {
      out += direccion[i];
      if (direccion[i] == QLatin1Char('/')) {
        out += QChar(!cabe && i >= ruta ? 0x200b : 0x2060);
      }
    }
    desde = m.capturedEnd();
  }
  out += texto.mid(desde);
  return out;
}

}  // namespace

int Parrafo::alto_para(int w, bool pintar, QPainter* p, QStringList* lineas) const {
  const QFontMetricsF fm(font_);
  const QString texto = sin_cortes_en_direcciones(texto_, fm, std::max(1, w));
  QTextLayout layout(texto, font_);
  QTextOption opt;
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(opt);
  const qreal paso = alto_linea_ > 0 ? alto_linea_ * font_.pixelSize() : fm.height();
  qreal y = 0;
  layout.beginLayout();
  for (;;) {
    QTextLine linea = layout.createLine();
    if (!linea.isValid()) break;
    linea.setLineWidth(std::max(1, w));
    qreal x = 0;
    if (alineacion_ & Qt::AlignHCenter) x = (w - linea.naturalTextWidth()) / 2;
    if (alineacion_ & Qt::AlignRight) x = w - linea.naturalTextWidth();
    // Centre the glyphs in the line's box when the line height is set.
    linea.setPosition(QPointF(x, y + (paso - fm.height()) / 2));
    if (lineas) {
      *lineas << texto.mid(linea.textStart(), linea.textLength())
                     .remove(QChar(0x2060))
                     .remove(QChar(0x200b));
    }
    y += paso;
  }
  layout.endLayout();
  if (pintar && p) {
    p->setPen(color_);
    layout.draw(p, QPointF(0, 0));
  }
  return static_cast<int>(std::ceil(y));
}

QSize Parrafo::sizeHint() const {
  if (ancho_natural_ < 0) {
    ancho_natural_ = static_cast<int>(std::ceil(QFontMetricsF(font_).horizontalAdvance(texto_)));
  }
  const int w = std::min(ancho_, ancho_natural_ + 1);
  return {w, heightForWidth(w)};
}

QSize Parrafo::minimumSizeHint() const {
  // Height for a narrow width comes from heightForWidth(); the minimum is one line.
  const QFontMetricsF fm(font_);
  const qreal paso = alto_linea_ > 0 ? alto_linea_ * font_.pixelSize() : fm.height();
  return {std::min(ancho_, 120), static_cast<int>(std::ceil(paso))};
}

int Parrafo::heightForWidth(int w) const {
  // Layouts ask for the width of their column, but the text never gets wider than the
  // maximum; measured wider, its last lines were cut off.
  w = std::min(w, maximumWidth());
  auto it = altos_.constFind(w);
  if (it == altos_.cend()) {
    if (altos_.size() >= 64) altos_.clear();  // a resized window asks for ever new widths
    it = altos_.insert(w, alto_para(w, false));
  }
  return *it;
}

QStringList Parrafo::lineas(int w) const {
  QStringList out;
  (void)alto_para(w, false, nullptr, &out);
  return out;
}

void Parrafo::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  (void)alto_para(width(), true, &p);
}
}  // namespace velquin::views
