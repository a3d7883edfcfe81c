#pragma once

// Buttons: one painted button for filled, text and icon buttons. Text and icon are centred;
// hover and press lay `superposicion` over the fill; a disabled button is drawn faded; keyboard
// focus draws a ring in the content colour, unlike hover (a veil) and the active look (a fill).

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>

namespace velquin::views {

class Boton : public QAbstractButton {
  Q_OBJECT
 public:
  Boton(const QString& texto, const QString& icono, QWidget* parent = nullptr);
  Boton& fondo(const QColor& color);
  Boton& color(const QColor& texto_e_icono);
  Boton& color_icono(const QColor& color);
  Boton& superposicion(const QColor& color);
  Boton& radio(int radio);
  Boton& fuente(const QFont& font);
  Boton& tamano_icono(int tamano);
  Boton& relleno(QMargins relleno);
  // Width when there is room (it may shrink down to half) and fixed height.
  Boton& tamano(int ancho, int alto);
  Boton& icono(const QString& identificador);

  [[nodiscard]] const QColor& fondo() const noexcept { return fondo_; }
  [[nodiscard]] const QColor& color_icono() const noexcept { return color_icono_; }
  [[nodiscard]] const QString& icono() const noexcept { return icono_; }
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  // Enter activates the button like Space; keyboard focus shows the tooltip as hover does.
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  // An icon-only button is named by its tooltip, so a screen reader reads what it does.
  bool event(QEvent* e) override;

 private:
  QString icono_;
  QColor fondo_ = Qt::transparent;
  QColor color_texto_ = Qt::white;
  QColor color_icono_ = Qt::white;
  QColor superposicion_;
  int radio_ = 0;
  int tamano_icono_ = 18;
  QFont fuente_;
  QMargins relleno_{16, 8, 16, 8};
  int ancho_ = -1, alto_ = -1;
  bool encima_ = false;
};

// Filled button: fill `fondo`, text and icon in `color`, corner radius 12, medium text 14.
[[nodiscard]] Boton* boton_relleno(const QString& texto, const QString& icono, const QColor& fondo,
                                   const QColor& color);
// Text button: no fill, text and icon in `color`, hover overlay `color` at 0.1.
[[nodiscard]] Boton* boton_texto(const QString& texto, const QString& icono, const QColor& color);
// Icon button: a square of `tamano_icono` + 16, the icon in `color`, with a tooltip.
[[nodiscard]] Boton* boton_icono(const QString& icono, int tamano_icono, const QColor& color,
                                 const QString& tooltip = {});

}  // namespace velquin::views
