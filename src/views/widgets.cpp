#include "views/widgets.h"

#include "views/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QRawFont>
#include <QRegularExpression>
#include <QResource>
#include <QScrollArea>
#include <QStyleFactory>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <utility>

namespace velquin::views {

// ---------------------------------------------------------------------------------------------
// Fonts

namespace {

constexpr const char* kRobotoDir = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF";
// The Roboto weights used; each is the file Roboto-<style>.ttf.
constexpr const char* kRobotoStyles[] = {"Regular", "Medium", "Bold", "Black", "Light"};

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

// True when the system's font list (fontconfig) already has every Roboto weight used here.
bool roboto_en_el_sistema() {
  const QStringList estilos = QFontDatabase::styles(QStringLiteral("Roboto"));
  return std::all_of(std::begin(kRobotoStyles), std::end(kRobotoStyles), [&](const char* e) {
    return estilos.contains(QString::fromLatin1(e), Qt::CaseInsensitive);
  });
}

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

bool cargar_fuentes() {
  static bool cargadas = false;
  static bool iconos_ok = false;
  if (cargadas) return iconos_ok;
  cargadas = true;

  // fonts-roboto is normally in the system's font list already; parsing its files again costs
  // a few milliseconds of every start. They are added only where fontconfig lacks them.
  if (!roboto_en_el_sistema()) {
    for (const char* estilo : kRobotoStyles) {
      const QString f = QStringLiteral("Roboto-%1.ttf").arg(QString::fromLatin1(estilo));
      QString ruta = QDir(QString::fromLatin1(kRobotoDir)).filePath(f);
      if (!QFile::exists(ruta)) {
        // Other layouts of the Debian package.
        ruta = QStringLiteral("/usr/share/fonts/truetype/roboto/hinted/") + f;
      }
      if (QFile::exists(ruta)) QFontDatabase::addApplicationFont(ruta);
    }
  }
  // The icon fonts are opened when first drawn; here only their presence is checked.
  iconos_ok = std::all_of(
      std::begin(kEstilosIcono), std::end(kEstilosIcono),
      [](const EstiloIcono& e) { return QResource(QString::fromLatin1(e.recurso)).isValid(); });
  QFont base(QStringLiteral("Roboto"));
  base.setPixelSize(14);
  QApplication::setFont(base);
  return iconos_ok;
}

QFont fuente(int tamano, int peso, double espaciado) {
  QFont f(QStringLiteral("Roboto"));
  f.setPixelSize(std::max(1, tamano));
  f.setWeight(static_cast<QFont::Weight>(peso));
  if (espaciado != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, espaciado);
  return f;
}

// ---------------------------------------------------------------------------------------------
// Icons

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

namespace {

// The icon centred in `r` as text would be: its advance across, its line (ascent and descent)
// down.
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

}  // namespace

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

// ---------------------------------------------------------------------------------------------
// Text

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

// ---------------------------------------------------------------------------------------------
// Layouts

QVBoxLayout* columna(QWidget* en, int espaciado, QMargins relleno) {
  auto* l = new QVBoxLayout(en);
  l->setSpacing(espaciado);
  if (auto* caja = qobject_cast<Caja*>(en); caja && relleno.isNull()) relleno = caja->relleno();
  l->setContentsMargins(relleno);
  return l;
}

QHBoxLayout* fila(QWidget* en, int espaciado, QMargins relleno) {
  auto* l = new QHBoxLayout(en);
  l->setSpacing(espaciado);
  if (auto* caja = qobject_cast<Caja*>(en); caja && relleno.isNull()) relleno = caja->relleno();
  l->setContentsMargins(relleno);
  return l;
}

QWidget* hueco(int alto) {
  auto* w = new QWidget;
  w->setFixedHeight(alto);
  w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  w->setAttribute(Qt::WA_TranslucentBackground);
  return w;
}

namespace {

class Divisor : public QWidget {
 public:
  Divisor(int alto, QColor color) : color_(std::move(color)) {
    setFixedHeight(alto);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRect(0, height() / 2, width(), 1), color_);
  }

 private:
  QColor color_;
};

}  // namespace

QWidget* divisor(int alto, const QColor& color) { return new Divisor(alto, color); }

QWidget* desplazable(QWidget* contenido) {
  auto* area = new QScrollArea;
  area->setFocusPolicy(Qt::NoFocus);  // not an empty tab stop; its content takes the focus
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  area->viewport()->setAutoFillBackground(false);
  area->setAutoFillBackground(false);
  area->setWidget(contenido);
  // setWidget() turns the background on; the pane behind shows through instead.
  contenido->setAutoFillBackground(false);
  return area;
}

// ---------------------------------------------------------------------------------------------
// Containers

Caja::Caja(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::NoFrame);
  setAttribute(Qt::WA_TranslucentBackground);
}

Caja& Caja::fondo(const QColor& color) {
  fondo_ = color;
  update();
  return *this;
}

Caja& Caja::degradado(const QColor& arriba_izquierda, const QColor& abajo_derecha) {
  degradado_a_ = arriba_izquierda;
  degradado_b_ = abajo_derecha;
  con_degradado_ = true;
  update();
  return *this;
}

Caja& Caja::borde(int grosor, const QColor& color, Qt::Edges lados) {
  grosor_borde_ = grosor;
  color_borde_ = color;
  lados_ = lados;
  update();
  return *this;
}

Caja& Caja::radio(int radio) {
  radio_ = radio;
  update();
  return *this;
}

Caja& Caja::relleno(QMargins relleno) {
  relleno_ = relleno;
  if (layout()) layout()->setContentsMargins(relleno_);
  return *this;
}

Caja& Caja::ancho(int ancho) {
  ancho_ = ancho;
  setMaximumWidth(ancho);
  updateGeometry();
  return *this;
}

QSize Caja::sizeHint() const {
  QSize s = QFrame::sizeHint();
  if (ancho_ > 0) s.setWidth(ancho_);
  return s;
}

void Caja::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect());
  const bool todos = lados_ == (Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
  QPainterPath forma;
  forma.addRoundedRect(r, radio_, radio_);
  if (fondo_.alpha() > 0) p.fillPath(forma, fondo_);
  if (con_degradado_) {
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, degradado_a_);
    g.setColorAt(1, degradado_b_);
    p.fillPath(forma, g);
  }
  if (grosor_borde_ > 0 && color_borde_.alpha() > 0) {
    if (todos) {
      const qreal m = grosor_borde_ / 2.0;
      QPen pen(color_borde_, grosor_borde_);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(r.adjusted(m, m, -m, -m), std::max(0.0, radio_ - m),
                        std::max(0.0, radio_ - m));
    } else {
      const int g = grosor_borde_;
      if (lados_ & Qt::LeftEdge) p.fillRect(QRectF(0, 0, g, r.height()), color_borde_);
      if (lados_ & Qt::RightEdge) p.fillRect(QRectF(r.width() - g, 0, g, r.height()), color_borde_);
      if (lados_ & Qt::TopEdge) p.fillRect(QRectF(0, 0, r.width(), g), color_borde_);
      if (lados_ & Qt::BottomEdge)
        p.fillRect(QRectF(0, r.height() - g, r.width(), g), color_borde_);
    }
  }
}

void brillo(QWidget* w, const QColor& color, int desenfoque) {
  auto* efecto = new QGraphicsDropShadowEffect(w);
  efecto->setOffset(0, 0);
  efecto->setBlurRadius(desenfoque);
  efecto->setColor(color);
  w->setGraphicsEffect(efecto);
}

// ---------------------------------------------------------------------------------------------
// Buttons

Boton::Boton(const QString& texto, const QString& icono, QWidget* parent)
    : QAbstractButton(parent), icono_(icono), fuente_(velquin::views::fuente(14, QFont::Medium)) {
  setText(texto);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

Boton& Boton::fondo(const QColor& color) {
  fondo_ = color;
  update();
  return *this;
}

Boton& Boton::color(const QColor& texto_e_icono) {
  color_texto_ = texto_e_icono;
  color_icono_ = texto_e_icono;
  update();
  return *this;
}

Boton& Boton::color_icono(const QColor& color) {
  color_icono_ = color;
  update();
  return *this;
}

Boton& Boton::superposicion(const QColor& color) {
  superposicion_ = color;
  update();
  return *this;
}

Boton& Boton::radio(int radio) {
  radio_ = radio;
  update();
  return *this;
}

Boton& Boton::fuente(const QFont& font) {
  fuente_ = font;
  updateGeometry();
  update();
  return *this;
}

Boton& Boton::tamano_icono(int tamano) {
  tamano_icono_ = tamano;
  updateGeometry();
  update();
  return *this;
}

Boton& Boton::relleno(QMargins relleno) {
  relleno_ = relleno;
  updateGeometry();
  return *this;
}

Boton& Boton::tamano(int ancho, int alto) {
  ancho_ = ancho;
  alto_ = alto;
  setMaximumWidth(ancho);
  setFixedHeight(alto);
  updateGeometry();
  return *this;
}

Boton& Boton::icono(const QString& identificador) {
  icono_ = identificador;
  update();
  return *this;
}

QSize Boton::sizeHint() const {
  const QFontMetrics fm(fuente_);
  int w = relleno_.left() + relleno_.right();
  int h = relleno_.top() + relleno_.bottom();
  int contenido_w = 0;
  if (!icono_.isEmpty()) contenido_w += tamano_icono_;
  if (!text().isEmpty()) contenido_w += fm.horizontalAdvance(text()) + (icono_.isEmpty() ? 0 : 8);
  w += contenido_w;
  h += std::max(text().isEmpty() ? 0 : fm.height(), icono_.isEmpty() ? 0 : tamano_icono_);
  if (ancho_ > 0) w = ancho_;
  if (alto_ > 0) h = alto_;
  return {w, h};
}

QSize Boton::minimumSizeHint() const {
  QSize s = sizeHint();
  if (ancho_ > 0) s.setWidth(ancho_ / 2);
  return s;
}

void Boton::enterEvent(QEnterEvent* e) {
  encima_ = true;
  update();
  QAbstractButton::enterEvent(e);
}

void Boton::leaveEvent(QEvent* e) {
  encima_ = false;
  update();
  QAbstractButton::leaveEvent(e);
}

void Boton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect());
  QPainterPath forma;
  const qreal rad = std::min<qreal>(radio_, r.height() / 2);
  forma.addRoundedRect(r, rad, rad);

  const bool activo = isEnabled();
  QColor fondo = fondo_;
  QColor texto = color_texto_;
  QColor icono = color_icono_;
  if (!activo) {
    // Faded like a disabled Material button: a light veil of the content colour.
    if (fondo.alpha() > 0) fondo = con_opacidad(Qt::white, 0.12);
    texto = con_opacidad(Qt::white, 0.38);
    icono = texto;
  }
  if (fondo.alpha() > 0) p.fillPath(forma, fondo);
  if (activo && (encima_ || isDown())) {
    QColor veil = superposicion_.isValid() ? superposicion_ : con_opacidad(color_texto_, 0.08);
    if (isDown()) veil.setAlphaF(std::min(1.0f, veil.alphaF() * 1.6f));
    p.fillPath(forma, veil);
  }
  if (hasFocus() && focusPolicy() != Qt::NoFocus) {
    // Focus ring: 2 pixels inside the edge, in the content colour at full strength, so it
    // shows on every fill and differs from the hover veil and the active entry's fill.
    QColor anillo = icono_.isEmpty() || !text().isEmpty() ? color_texto_ : color_icono_;
    anillo.setAlpha(255);
    QPainterPath aro;
    const QRectF ri = r.adjusted(1, 1, -1, -1);
    aro.addRoundedRect(ri, std::max<qreal>(0, rad - 1), std::max<qreal>(0, rad - 1));
    p.setPen(QPen(anillo, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(aro);
  }

  const QFontMetricsF fm(fuente_);
  const qreal tw = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
  const qreal iw = icono_.isEmpty() ? 0 : tamano_icono_;
  const qreal hueco = (tw > 0 && iw > 0) ? 8 : 0;
  qreal x = (r.width() - (tw + iw + hueco)) / 2;
  if (iw > 0) {
    pintar_icono(p, QRectF(x, (r.height() - iw) / 2, iw, iw), icono_, tamano_icono_, icono);
    x += iw + hueco;
  }
  if (tw > 0) {
    p.setFont(fuente_);
    p.setPen(texto);
    const QString visible = fm.elidedText(text(), Qt::ElideRight, r.width() - x);
    p.drawText(QRectF(x, 0, r.width() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft, visible);
  }
}

void Boton::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
      e->modifiers() == Qt::NoModifier) {
    if (isEnabled()) click();
    e->accept();
    return;
  }
  QAbstractButton::keyPressEvent(e);
}

void Boton::focusInEvent(QFocusEvent* e) {
  QAbstractButton::focusInEvent(e);
  const Qt::FocusReason r = e->reason();
  const bool teclado =
      r == Qt::TabFocusReason || r == Qt::BacktabFocusReason || r == Qt::ShortcutFocusReason;
  if (teclado && !toolTip().isEmpty()) {
    // Once the focus change has been delivered: a tooltip hides on any focus event.
    QTimer::singleShot(0, this, [this] {
      if (hasFocus())
        QToolTip::showText(mapToGlobal(QPoint(width() / 2, height() + 4)), toolTip(), this);
    });
  }
}

void Boton::focusOutEvent(QFocusEvent* e) {
  if (!toolTip().isEmpty() && QToolTip::isVisible() && QToolTip::text() == toolTip()) {
    QToolTip::hideText();
  }
  QAbstractButton::focusOutEvent(e);
}

bool Boton::event(QEvent* e) {
  if (e->type() == QEvent::ToolTipChange && text().isEmpty()) setAccessibleName(toolTip());
  return QAbstractButton::event(e);
}

Boton* boton_relleno(const QString& texto, const QString& icono, const QColor& fondo,
                     const QColor& color) {
  auto* b = new Boton(texto, icono);
  b->fondo(fondo).color(color).radio(12).superposicion(con_opacidad(Qt::white, 0.08));
  b->relleno(QMargins(24, 10, 24, 10));
  return b;
}

Boton* boton_texto(const QString& texto, const QString& icono, const QColor& color) {
  auto* b = new Boton(texto, icono);
  b->color(color).superposicion(con_opacidad(color, 0.1)).radio(20);
  b->relleno(QMargins(12, 8, 12, 8));
  return b;
}

Boton* boton_icono(const QString& icono, int tamano_icono, const QColor& color,
                   const QString& tooltip) {
  auto* b = new Boton(QString(), icono);
  b->color(color).tamano_icono(tamano_icono).radio((tamano_icono + 16) / 2);
  b->relleno(QMargins(8, 8, 8, 8));
  b->setFixedSize(tamano_icono + 16, tamano_icono + 16);
  if (!tooltip.isEmpty()) b->setToolTip(tooltip);
  return b;
}

// ---------------------------------------------------------------------------------------------
// Text field

namespace {

// Hides the editor's own caret (it is drawn in the text colour); CampoTexto's editor draws one
// in the field's cursor colour instead.
class EstiloSinCursor : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int pixelMetric(PixelMetric m, const QStyleOption* o, const QWidget* w) const override {
    if (m == PM_TextCursorWidth) return 0;
    return QProxyStyle::pixelMetric(m, o, w);
  }
};

class EditorCampo : public QLineEdit {
 public:
  EditorCampo(QColor cursor, QWidget* parent) : QLineEdit(parent), cursor_(std::move(cursor)) {
    estilo_ = new EstiloSinCursor(QStyleFactory::create(QStringLiteral("Fusion")));
    estilo_->setParent(this);
    setStyle(estilo_);
    parpadeo_.setInterval(std::max(250, QApplication::cursorFlashTime() / 2));
    connect(&parpadeo_, &QTimer::timeout, this, [this] {
      visible_ = !visible_;
      update();
    });
    auto reiniciar = [this] {
      visible_ = true;
      if (hasFocus()) parpadeo_.start();
      update();
    };
    connect(this, &QLineEdit::cursorPositionChanged, this, reiniciar);
    connect(this, &QLineEdit::textChanged, this, reiniciar);
  }

 protected:
  void focusInEvent(QFocusEvent* e) override {
    QLineEdit::focusInEvent(e);
    visible_ = true;
    parpadeo_.start();
  }
  void focusOutEvent(QFocusEvent* e) override {
    QLineEdit::focusOutEvent(e);
    parpadeo_.stop();
    update();
  }
  void paintEvent(QPaintEvent* e) override {
    QLineEdit::paintEvent(e);
    if (!hasFocus() || !visible_ || hasSelectedText()) return;
    QPainter p(this);
    const QRect c = cursorRect();
    p.fillRect(QRect(c.center().x(), c.top(), 2, c.height()), cursor_);
  }

 private:
  QColor cursor_;
  QStyle* estilo_;
  QTimer parpadeo_;
  bool visible_ = true;
};

constexpr int kEtiquetaArriba = 12;  // floating label size once it sits on the border

}  // namespace

CampoTexto::CampoTexto(OpcionesCampo opciones, QWidget* parent)
    : QWidget(parent), op_(std::move(opciones)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedHeight(op_.alto);
  setMaximumWidth(op_.ancho);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setFocusPolicy(Qt::NoFocus);

  auto* l = new QHBoxLayout(this);
  // Content centred in the outline, which starts half a floating label below the top.
  const int arriba = static_cast<int>(QFontMetricsF(fuente(kEtiquetaArriba)).height() / 2);
  l->setContentsMargins(12, arriba, op_.contrasena ? 6 : 12, 0);
  l->setSpacing(12);
  const QColor gris = material::WHITE70;
  if (!op_.icono.isEmpty()) {
    icono_ = new Icono(op_.icono, 24, gris, this);
    l->addWidget(icono_, 0, Qt::AlignVCenter);
  }
  editor_ = new EditorCampo(op_.cursor, this);
  editor_->setFrame(false);
  editor_->setFont(fuente(op_.tamano_texto));
  QPalette pal = editor_->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, op_.color_texto);
  pal.setColor(QPalette::Highlight, con_opacidad(op_.borde_foco, 0.45));
  pal.setColor(QPalette::HighlightedText, op_.color_texto);
  editor_->setPalette(pal);
  editor_->setAttribute(Qt::WA_MacShowFocusRect, false);
  editor_->installEventFilter(this);
  // A screen reader names the field by its label.
  editor_->setAccessibleName(op_.etiqueta);
  l->addWidget(editor_, 1);
  if (op_.contrasena) {
    editor_->setEchoMode(QLineEdit::Password);
    revelar_ = boton_icono(QStringLiteral("VISIBILITY"), 22, gris, QStringLiteral("Mostrar"));
    l->addWidget(revelar_, 0, Qt::AlignVCenter);
    connect(revelar_, &QAbstractButton::clicked, this, [this] {
      const bool ver = editor_->echoMode() == QLineEdit::Password;
      editor_->setEchoMode(ver ? QLineEdit::Normal : QLineEdit::Password);
      revelar_->icono(ver ? QStringLiteral("VISIBILITY_OFF") : QStringLiteral("VISIBILITY"));
      revelar_->setToolTip(ver ? QStringLiteral("Ocultar") : QStringLiteral("Mostrar"));
    });
  }
  connect(editor_, &QLineEdit::textChanged, this, [this] { update(); });
  connect(this, &QObject::objectNameChanged, this, [this](const QString& nombre) {
    editor_->setObjectName(nombre + QStringLiteral("_editor"));
    if (revelar_) revelar_->setObjectName(nombre + QStringLiteral("_revelar"));
  });
}

QString CampoTexto::text() const { return editor_->text(); }
void CampoTexto::setText(const QString& texto) { editor_->setText(texto); }
bool CampoTexto::revelado() const { return editor_->echoMode() == QLineEdit::Normal; }

QSize CampoTexto::sizeHint() const { return {op_.ancho, op_.alto}; }
QSize CampoTexto::minimumSizeHint() const { return {std::min(op_.ancho, 160), op_.alto}; }

bool CampoTexto::etiqueta_arriba() const {
  if (editor_->hasFocus() || !editor_->text().isEmpty()) return true;
  // A label longer than the empty editor rests on the border, whole, rather than cut short.
  return QFontMetricsF(fuente(op_.tamano_texto)).horizontalAdvance(op_.etiqueta) >
         editor_->geometry().width();
}

QString CampoTexto::etiqueta_visible() const {
  if (etiqueta_arriba()) {
    // On the border the label may take the whole width but the corners.
    return QFontMetricsF(fuente(kEtiquetaArriba))
        .elidedText(op_.etiqueta, Qt::ElideRight, width() - 24);
  }
  return QFontMetricsF(fuente(op_.tamano_texto))
      .elidedText(op_.etiqueta, Qt::ElideRight, editor_->geometry().width());
}

bool CampoTexto::eventFilter(QObject* o, QEvent* e) {
  if (o == editor_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)) {
    if (icono_)
      icono_->set_color(e->type() == QEvent::FocusIn ? op_.borde_foco : material::WHITE70);
    update();
  }
  return QWidget::eventFilter(o, e);
}

void CampoTexto::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool foco = editor_->hasFocus();
  const bool arriba = etiqueta_arriba();
  const QFont f_etiqueta = fuente(arriba ? kEtiquetaArriba : op_.tamano_texto);
  const QFontMetricsF fm(f_etiqueta);
  const QString etiqueta = etiqueta_visible();
  const qreal x_etiqueta = arriba ? 12 : editor_->geometry().left();

  // The outline sits half a line below the floating label's centre, so the label reads on it.
  const qreal grosor = foco ? 2.0 : 1.0;
  // The outline keeps its place whether the label floats or not (no jump on focus).
  const qreal top = QFontMetricsF(fuente(kEtiquetaArriba)).height() / 2;
  const QRectF caja(grosor / 2, top + grosor / 2, width() - grosor, height() - top - grosor);
  QPainterPath forma;
  forma.addRoundedRect(caja, op_.radio, op_.radio);
  p.fillPath(forma, op_.relleno);

  QPainterPath trazo = forma;
  if (arriba && !op_.etiqueta.isEmpty()) {
    // Gap in the outline behind the floating label.
    QPainterPath hueco;
    hueco.addRect(QRectF(x_etiqueta - 4, 0, fm.horizontalAdvance(etiqueta) + 8, top * 2));
    QPainterPathStroker s;
    s.setWidth(grosor);
    QPainterPath contorno = s.createStroke(forma).subtracted(hueco);
    p.fillPath(contorno, foco ? op_.borde_foco : op_.borde);
  } else {
    p.setPen(QPen(foco ? op_.borde_foco : op_.borde, grosor));
    p.setBrush(Qt::NoBrush);
    p.drawPath(forma);
  }

  if (!op_.etiqueta.isEmpty()) {
    p.setFont(f_etiqueta);
    p.setPen(foco ? op_.borde_foco : material::WHITE70);
    if (arriba) {
      p.drawText(QPointF(x_etiqueta, fm.ascent()), etiqueta);
    } else {
      const qreal y = top + (height() - top + fm.ascent() - fm.descent()) / 2;
      p.drawText(QPointF(x_etiqueta, y), etiqueta);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Progress ring

AnilloProgreso::AnilloProgreso(int tamano, QColor color, int grosor, QWidget* parent)
    : QWidget(parent),
      tamano_(tamano),
      color_(std::move(color)),
      grosor_(grosor),
      reloj_(new QTimer(this)) {
  setFixedSize(tamano_, tamano_);
  setAttribute(Qt::WA_TranslucentBackground);
  reloj_->setInterval(16);
  connect(reloj_, &QTimer::timeout, this, [this] {
    angulo_ = (angulo_ + 8) % 360;
    update();
  });
}

QSize AnilloProgreso::sizeHint() const { return {tamano_, tamano_}; }

void AnilloProgreso::showEvent(QShowEvent* e) {
  reloj_->start();
  QWidget::showEvent(e);
}

void AnilloProgreso::hideEvent(QHideEvent* e) {
  reloj_->stop();
  QWidget::hideEvent(e);
}

void AnilloProgreso::paintEvent(QPaintEvent*) {
  ++fotogramas_;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal m = grosor_ / 2.0;
  const QRectF r = QRectF(rect()).adjusted(m, m, -m, -m);
  // The arc grows and shrinks as it turns, like Material's indeterminate ring.
  const double fase = (angulo_ % 180) / 180.0;
  const int largo = static_cast<int>(40 + 220 * (0.5 - 0.5 * std::cos(fase * 2 * M_PI)));
  QPen pen(color_, grosor_);
  pen.setCapStyle(Qt::FlatCap);
  p.setPen(pen);
  p.drawArc(r, -angulo_ * 2 * 16, largo * 16);
}

// ---------------------------------------------------------------------------------------------
// Notification bar

BarraNotificacion::BarraNotificacion(const QString& texto, const QColor& fondo, QWidget* parent)
    : QFrame(parent), fondo_(fondo) {
  setObjectName(QStringLiteral("barra_notificacion"));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(16, 14, 16, 14);
  etiqueta_ = velquin::views::texto(texto, 14, Qt::white);
  etiqueta_->setObjectName(QStringLiteral("barra_notificacion_texto"));
  etiqueta_->setWordWrap(true);
  l->addWidget(etiqueta_);
}

QString BarraNotificacion::texto() const { return etiqueta_->text(); }

void BarraNotificacion::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), fondo_);
}

}  // namespace velquin::views
