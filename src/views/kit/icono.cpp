#include "kit/icono.h"

#include <QApplication>
#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QResource>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace velquin::views {

namespace {

// The icon styles: identifier suffix, font family and the embedded font. No suffix is the
// filled style, the first entry.
struct EstiloIcono {
  const char* sufijo;
  const char* familia;
  const char* recurso;
};
constexpr EstiloIcono kEstilosIcono[] = {
    {"", "Material Icons", ":/fonts/material-icons.ttf"},
    {"_OUTLINED", "Material Icons Outlined", ":/fonts/material-icons-outlined.ttf"},
    {"_ROUNDED", "Material Icons Round", ":/fonts/material-icons-round.ttf"},
    {"_SHARP", "Material Icons Sharp", ":/fonts/material-icons-sharp.ttf"},
    {"_TWO_TONE", "Material Icons Two Tone", ":/fonts/material-icons-two-tone.ttf"},
};
constexpr std::size_t kNumEstilos = std::size(kEstilosIcono);
// One icon style's embedded font, opened straight from its bytes as a raw font. The icon fonts
// are never added to the font database: adding one makes fontconfig scan the whole font, and
// adding one once text is in use makes Qt drop every cached font. Icons are drawn by glyph,
// so they need no family lookup either.
struct FuenteIconos {
  bool abierta = false;
  QRawFont base;                    // invalid when the font is missing or unreadable
  QHash<int, QRawFont> por_tamano;  // one font engine per pixel size, kept for its glyph cache
  QHash<QString, quint32> glifos;   // ligature -> glyph, 0 when the font has no such icon
};

FuenteIconos& fuente_iconos(std::size_t i) {
  static std::array<FuenteIconos, kNumEstilos> fuentes;
  FuenteIconos& f = fuentes[i];
  if (!f.abierta) {
    f.abierta = true;
    // The embedded bytes (stored uncompressed) stay valid for the program's life, so they are
    // used in place: Qt would read a resource path into a new buffer, megabytes of copying.
    const QResource recurso(QString::fromLatin1(kEstilosIcono[i].recurso));
    if (recurso.isValid()) {
      const QByteArray datos =
          recurso.compressionAlgorithm() == QResource::NoCompression
              ? QByteArray::fromRawData(reinterpret_cast<const char*>(recurso.data()),
                                        static_cast<qsizetype>(recurso.size()))
              : recurso.uncompressedData();
      f.base = QRawFont(datos, 24, QFont::PreferNoHinting);
    }
  }
  return f;
}

// The icon style of an identifier, and the identifier without its style suffix.
std::size_t estilo_de(QString& nombre) {
  for (std::size_t i = 1; i < kNumEstilos; ++i) {
    const QString s = QString::fromLatin1(kEstilosIcono[i].sufijo);
    if (nombre.endsWith(s)) {
      nombre.chop(s.size());
      return i;
    }
  }
  return 0;
}

// The font of the identifier's style.
FuenteIconos& fuente_iconos_de(const QString& identificador) {
  QString nombre = identificador;
  return fuente_iconos(estilo_de(nombre));
}

}  // namespace

bool fuentes_de_iconos_incluidas() {
  return std::all_of(std::begin(kEstilosIcono), std::end(kEstilosIcono), [](const EstiloIcono& e) {
    return QResource(QString::fromLatin1(e.recurso)).isValid();
  });
}

Glifo glifo(const QString& identificador) {
  // Identifiers whose ligature differs from their lower-case name.
  static const QHash<QString, QString> kAlias = {
      {QStringLiteral("copy"), QStringLiteral("content_copy")},
      {QStringLiteral("paste"), QStringLiteral("content_paste")},
      {QStringLiteral("cut"), QStringLiteral("content_cut")},
  };
  QString nombre = identificador;
  const QString familia = QString::fromLatin1(kEstilosIcono[estilo_de(nombre)].familia);
  nombre = nombre.toLower();
  if (auto it = kAlias.find(nombre); it != kAlias.end()) nombre = *it;
  return {familia, nombre};
}

QRawFont fuente_icono(const QString& identificador, int tamano) {
  FuenteIconos& f = fuente_iconos_de(identificador);
  if (!f.base.isValid()) return {};
  const int px = std::max(1, tamano);
  auto it = f.por_tamano.find(px);
  if (it == f.por_tamano.end()) {
    QRawFont r = f.base;
    r.setPixelSize(px);
    it = f.por_tamano.insert(px, r);
  }
  return *it;
}

quint32 glifo_icono(const QString& identificador) {
  FuenteIconos& f = fuente_iconos_de(identificador);
  if (!f.base.isValid()) return 0;
  const QString ligadura = glifo(identificador).ligadura;
  auto it = f.glifos.constFind(ligadura);
  if (it != f.glifos.constEnd()) return *it;
  // The font's ligature rules turn the name into its icon: one glyph, or letters when the
  // font has no icon of that name.
  QTextLayout forma(ligadura);
  forma.setRawFont(f.base);
  forma.beginLayout();
  forma.createLine();
  forma.endLayout();
  quint32 glifo = 0;
  const QList<QGlyphRun> tramos = forma.glyphRuns();
  if (tramos.size() == 1 && tramos.front().glyphIndexes().size() == 1) {
    glifo = tramos.front().glyphIndexes().front();
  }
  f.glifos.insert(ligadura, glifo);
  return glifo;
}

void pintar_icono(QPainter& p, const QRectF& r, const QString& id, int tamano,
                  const QColor& color) {
  if (id.isEmpty()) return;
  const quint32 glifo = glifo_icono(id);
  if (glifo == 0) return;
  const QRawFont fuente = fuente_icono(id, tamano);
  const QList<QPointF> avances = fuente.advancesForGlyphIndexes({glifo});
  const qreal ancho = avances.isEmpty() ? 0 : avances.front().x();
  const qreal alto = fuente.ascent() + fuente.descent();
  QGlyphRun tramo;
  tramo.setRawFont(fuente);
  tramo.setGlyphIndexes({glifo});
  tramo.setPositions({QPointF(0, 0)});
  p.save();
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(color);
  p.drawGlyphRun(
      QPointF(r.x() + (r.width() - ancho) / 2, r.y() + (r.height() - alto) / 2 + fuente.ascent()),
      tramo);
  p.restore();
}

QPixmap pixmap_icono(const QString& identificador, int tamano, const QColor& color) {
  const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
  QPixmap px(QSize(tamano, tamano) * dpr);
  px.setDevicePixelRatio(dpr);
  px.fill(Qt::transparent);
  QPainter p(&px);
  pintar_icono(p, QRectF(0, 0, tamano, tamano), identificador, tamano, color);
  return px;
}

Icono::Icono(QString identificador, int tamano, QColor color, QWidget* parent)
    : QWidget(parent), id_(std::move(identificador)), tamano_(tamano), color_(std::move(color)) {
  setFixedSize(tamano_, tamano_);
  setAttribute(Qt::WA_TranslucentBackground);
}

void Icono::set_identificador(const QString& identificador) {
  id_ = identificador;
  update();
}

void Icono::set_color(const QColor& color) {
  color_ = color;
  update();
}

QSize Icono::sizeHint() const { return {tamano_, tamano_}; }

void Icono::paintEvent(QPaintEvent*) {
  QPainter p(this);
  pintar_icono(p, rect(), id_, tamano_, color_);
}

}  // namespace velquin::views
