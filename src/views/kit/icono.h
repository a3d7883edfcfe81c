#pragma once

// Icons, named by their Material identifier: "SHIELD", "LOCK_OUTLINED", "ARROW_FORWARD_ROUNDED".
// Suffix _OUTLINED, _ROUNDED, _SHARP, _TWO_TONE picks the style; no suffix is the filled style.
// The five styles' fonts are embedded in the program (resource prefix ":/fonts").

#include <QColor>
#include <QPixmap>
#include <QRawFont>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace velquin::views {

struct Glifo {
  QString familia;   // font family, e.g. "Material Icons Round"
  QString ligadura;  // the ligature drawn, e.g. "arrow_forward"
};
[[nodiscard]] Glifo glifo(const QString& identificador);
// The identifier's icon font at a pixel size (one engine per style and size, kept); invalid
// when the program lacks the font.
[[nodiscard]] QRawFont fuente_icono(const QString& identificador, int tamano);
// The glyph the identifier names in its style's font, 0 when the font has no such icon.
[[nodiscard]] quint32 glifo_icono(const QString& identificador);
// The icon drawn on a transparent square of `tamano` pixels.
[[nodiscard]] QPixmap pixmap_icono(const QString& identificador, int tamano, const QColor& color);

// The icon centred in `r` as text would be (its advance across, its line down); nothing when
// the identifier is empty or names no icon.
void pintar_icono(QPainter& p, const QRectF& r, const QString& identificador, int tamano,
                  const QColor& color);
// True when the program holds the font of every icon style.
[[nodiscard]] bool fuentes_de_iconos_incluidas();

class Icono : public QWidget {
  Q_OBJECT
 public:
  Icono(QString identificador, int tamano, QColor color, QWidget* parent = nullptr);
  void set_identificador(const QString& identificador);
  void set_color(const QColor& color);
  [[nodiscard]] const QString& identificador() const noexcept { return id_; }
  [[nodiscard]] const QColor& color() const noexcept { return color_; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString id_;
  int tamano_;
  QColor color_;
};

}  // namespace velquin::views
