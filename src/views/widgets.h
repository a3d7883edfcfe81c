#pragma once

// The small widget layer every screen is built from. A screen builder reads top to bottom:
//
//   auto* panel = new Caja;                       // bordered / gradient container
//   panel->fondo(con_opacidad(Qt::white, 0.15)).borde(1, con_opacidad(Qt::white, 0.4))
//       .radio(16).relleno(30);
//   auto* col = columna(panel, 10);               // its column, spacing 10
//   col->addWidget(texto("Título", 18, Qt::white, QFont::Bold));
//   col->addWidget(new Icono("LOCK_OUTLINE", 24, Qt::white));
//   col->addWidget(boton_relleno("Entrar", "LOGIN", ACCENT, Qt::white));
//
// Sizes are logical pixels; text sizes are pixel sizes of Roboto. Weights: QFont::Bold (700),
// QFont::Black (900).

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QPixmap>
#include <QRawFont>
#include <QString>
#include <QStringList>
#include <QWidget>

class QBoxLayout;
class QHBoxLayout;
class QTimer;
class QVBoxLayout;

namespace velquin::views {

// ---------------------------------------------------------------------------------------------
// Fonts

// Makes Roboto (fonts-roboto, from /usr/share/fonts; added from its files where the system's
// font list lacks it) the application font, and checks that the program holds every embedded
// Material Icons style (each is opened when first drawn). Call once after QApplication exists,
// before any screen is built; calling again does nothing. Returns false when an icon font is
// missing from the program.
bool cargar_fuentes();

// Roboto at a pixel size, weight and letter spacing (extra pixels between letters).
[[nodiscard]] QFont fuente(int tamano, int peso = QFont::Normal, double espaciado = 0);

// ---------------------------------------------------------------------------------------------
// Icons, named by their Material identifier: "SHIELD", "LOCK_OUTLINED", "ARROW_FORWARD_ROUNDED".
// Suffix _OUTLINED, _ROUNDED, _SHARP, _TWO_TONE picks the style; no suffix is the filled style.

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

// ---------------------------------------------------------------------------------------------
// Text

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

// ---------------------------------------------------------------------------------------------
// Layouts: a column / row installed on `en` with spacing and inner padding.

QVBoxLayout* columna(QWidget* en, int espaciado = 0, QMargins relleno = {});
QHBoxLayout* fila(QWidget* en, int espaciado = 0, QMargins relleno = {});

// A fixed empty space of `alto` pixels (a control, so a column's spacing applies around it).
[[nodiscard]] QWidget* hueco(int alto);

// A horizontal divider: a 1-pixel line in `color` centred in a box of height `alto`.
[[nodiscard]] QWidget* divisor(int alto, const QColor& color);

// A scroll area without frame or background holding `contenido`; it scrolls vertically only
// when its content does not fit (used by panes that must stay usable at the minimum size).
[[nodiscard]] QWidget* desplazable(QWidget* contenido);

// ---------------------------------------------------------------------------------------------
// Containers

// A box with background colour or top-left → bottom-right gradient, rounded corners, a border
// (on all or some edges) and padding. Setters chain. Put children in with columna()/fila(),
// which keep the padding set here when called afterwards (relleno() also updates a layout).
class Caja : public QFrame {
  Q_OBJECT
 public:
  explicit Caja(QWidget* parent = nullptr);
  Caja& fondo(const QColor& color);
  Caja& degradado(const QColor& arriba_izquierda, const QColor& abajo_derecha);
  Caja& borde(int grosor, const QColor& color,
              Qt::Edges lados = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
  Caja& radio(int radio);
  Caja& relleno(QMargins relleno);
  Caja& relleno(int todo) { return relleno(QMargins(todo, todo, todo, todo)); }
  // The width it takes when there is room; a narrower column shrinks it.
  Caja& ancho(int ancho);
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QMargins relleno() const noexcept { return relleno_; }
  [[nodiscard]] const QColor& fondo() const noexcept { return fondo_; }
  [[nodiscard]] const QColor& color_borde() const noexcept { return color_borde_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor fondo_ = Qt::transparent;
  QColor degradado_a_, degradado_b_;
  bool con_degradado_ = false;
  int grosor_borde_ = 0;
  QColor color_borde_ = Qt::transparent;
  Qt::Edges lados_;
  int radio_ = 0;
  int ancho_ = -1;
  QMargins relleno_;
};

// A glow around `w`: a shadow with no offset, `desenfoque` blur radius, in `color`.
void brillo(QWidget* w, const QColor& color, int desenfoque = 20);

// ---------------------------------------------------------------------------------------------
// Buttons: one painted button for filled, text and icon buttons. Text and icon are centred;
// hover and press lay `superposicion` over the fill; a disabled button is drawn faded; keyboard
// focus draws a ring in the content colour, unlike hover (a veil) and the active look (a fill).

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

// ---------------------------------------------------------------------------------------------
// Text field with a floating label, leading icon, rounded border that takes `borde_foco` when
// focused, text cursor in `cursor`, and for passwords masking with a reveal toggle. Enter does
// nothing. Its editor is named "<objectName>_editor" and the toggle "<objectName>_revelar".

struct OpcionesCampo {
  QString etiqueta;
  QString icono;  // leading icon, may be empty
  int ancho = 340;
  int alto = 56;
  int tamano_texto = 16;
  int radio = 12;
  QColor relleno = Qt::transparent;
  QColor borde = Qt::gray;
  QColor borde_foco = Qt::blue;
  QColor cursor = Qt::blue;
  QColor color_texto = Qt::white;
  bool contrasena = false;
};

class CampoTexto : public QWidget {
  Q_OBJECT
 public:
  explicit CampoTexto(OpcionesCampo opciones, QWidget* parent = nullptr);
  [[nodiscard]] QString text() const;
  void setText(const QString& texto);
  [[nodiscard]] QLineEdit* editor() const noexcept { return editor_; }
  // The reveal toggle, or nullptr for a plain field.
  [[nodiscard]] Boton* revelar() const noexcept { return revelar_; }
  [[nodiscard]] bool revelado() const;
  [[nodiscard]] const OpcionesCampo& opciones() const noexcept { return op_; }
  // The label as it is drawn now (shortened with "…" only when even the border has no room).
  [[nodiscard]] QString etiqueta_visible() const;
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  [[nodiscard]] bool etiqueta_arriba() const;
  OpcionesCampo op_;
  QLineEdit* editor_ = nullptr;
  Boton* revelar_ = nullptr;
  Icono* icono_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Progress ring: an arc that spins while the ring is visible.

class AnilloProgreso : public QWidget {
  Q_OBJECT
 public:
  AnilloProgreso(int tamano, QColor color, int grosor = 3, QWidget* parent = nullptr);
  // Frames painted so far (each spin step repaints).
  [[nodiscard]] int fotogramas() const noexcept { return fotogramas_; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  int tamano_;
  QColor color_;
  int grosor_;
  int angulo_ = 0;
  int fotogramas_ = 0;
  QTimer* reloj_;
};

// ---------------------------------------------------------------------------------------------
// Notification bar: one line of text on a colour, laid along the bottom of the window by
// VentanaPrincipal::notificar (which owns it and closes it after about 4 seconds).

class BarraNotificacion : public QFrame {
  Q_OBJECT
 public:
  BarraNotificacion(const QString& texto, const QColor& fondo, QWidget* parent = nullptr);
  [[nodiscard]] QString texto() const;
  [[nodiscard]] const QColor& fondo() const noexcept { return fondo_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QLabel* etiqueta_;
  QColor fondo_;
};

}  // namespace velquin::views
