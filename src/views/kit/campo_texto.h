#pragma once

// Text field with a floating label, leading icon, rounded border that takes `borde_foco` when
// focused, text cursor in `cursor`, and for passwords masking with a reveal toggle. Enter does
// nothing. Its editor is named "<objectName>_editor" and the toggle "<objectName>_revelar".

#include <QColor>
#include <QLineEdit>
#include <QSize>
#include <QString>
#include <QWidget>

namespace velquin::views {

class Boton;
class Icono;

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

}  // namespace velquin::views
