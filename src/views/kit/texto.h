#pragma once

// Text in Roboto: one line (a QLabel) or a paragraph that wraps to its column.

#include <QColor>
#include <QFont>
#include <QHash>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPainter;

namespace velquin::views {

// One line of text (a QLabel) in Roboto.
[[nodiscard]] QLabel* texto(const QString& contenido, int tamano, const QColor& color,
                            int peso = QFont::Normal, double espaciado = 0);

// Wrapped text that prefers `ancho` pixels (and takes less when its column is narrower), with
// an optional line height as a multiple of the font size (0: the font's own).
class Parrafo : public QWidget {
  Q_OBJECT
 public:
  Parrafo(QString contenido, QFont font, QColor color, int ancho, double alto_linea = 0,
          QWidget* parent = nullptr);
  [[nodiscard]] const QString& text() const noexcept { return texto_; }
  void setText(const QString& contenido);
  void set_color(const QColor& color);
  void set_alineacion(Qt::Alignment alineacion);
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;
  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int w) const override;
  // The lines the text is broken into at width `w`, as drawn.
  [[nodiscard]] QStringList lineas(int w) const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  [[nodiscard]] int alto_para(int w, bool pintar, class QPainter* p = nullptr,
                              QStringList* lineas = nullptr) const;
  QString texto_;
  QFont font_;
  QColor color_;
  int ancho_;
  double alto_linea_;
  Qt::Alignment alineacion_ = Qt::AlignLeft;
  // Layouts ask for the same heights many times; each answer costs a full text shaping.
  mutable QHash<int, int> altos_;
  mutable int ancho_natural_ = -1;
};

}  // namespace velquin::views
