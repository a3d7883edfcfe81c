#pragma once

// A row of widgets that becomes a column when it is narrower than a given width, so that
// content with a width of its own (a whole package ID, say) is never cut in a small window.

#include <QBoxLayout>
#include <QWidget>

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

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  int ancho_para_fila_;
  QBoxLayout* caja_;
};

}  // namespace velquin::views
