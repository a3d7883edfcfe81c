#pragma once

// A row of widgets that becomes a column when it is narrower than a given width, so that
// content with a width of its own (a whole package ID, say) is never cut in a small window.
// Optionally, a compact form between the two: still a row, with what it holds tightened (less
// padding, less spacing) by the caller.

#include <QBoxLayout>
#include <QWidget>

#include <functional>

namespace velquin::views {

class FilaAdaptable : public QWidget {
  Q_OBJECT
 public:
  // A row while at least `ancho_para_fila` wide, a column below that; `espaciado` either way.
  FilaAdaptable(int ancho_para_fila, int espaciado, QWidget* parent = nullptr);
  [[nodiscard]] QBoxLayout* caja() const noexcept { return caja_; }
  [[nodiscard]] bool en_columna() const noexcept {
    return caja_->direction() == QBoxLayout::TopToBottom;
  }

  // From `ancho_compacto` up to `ancho_para_fila` it stays a row in its compact form:
  // `compactar(true)` runs on entering that form and `compactar(false)` on leaving it.
  void set_forma_compacta(int ancho_compacto, std::function<void(bool)> compactar);
  [[nodiscard]] bool compacta() const noexcept { return compacta_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  int ancho_para_fila_;
  int ancho_compacto_;
  QBoxLayout* caja_;
  std::function<void(bool)> compactar_;
  bool compacta_ = false;
};

}  // namespace velquin::views
