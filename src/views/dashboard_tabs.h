#pragma once

// What the dashboard's frame and its three tabs share: the window, the screen's one controller,
// the two live figures and the handlers one tab calls on another.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QAbstractScrollArea;
class QLabel;
class QWidget;

namespace velquin {
class AppController;
}

namespace velquin::views {

class Boton;
class VentanaPrincipal;

namespace dashboard {

// Lives as a child of the dashboard's root widget, so handlers connected with a control of the
// screen as context may keep a plain pointer to it.
class Panel : public QObject {
  Q_OBJECT

 public:
  Panel(VentanaPrincipal& ventana, std::shared_ptr<AppController> controlador, QObject* parent)
      : QObject(parent), page(ventana), controlador(std::move(controlador)) {}

  VentanaPrincipal& page;
  // Shared with the worker of a running send, so it outlives a screen closed meanwhile.
  std::shared_ptr<AppController> controlador;

  // Live figures, shown on the home tab and written by the refresh.
  QLabel* txt_espacio_libre = nullptr;
  QLabel* txt_archivos_protegidos = nullptr;

  // Brings the history table and the live figures up to date. Throws when the history cannot
  // be read.
  std::function<void()> sincronizar_datos_reales;
  // Shows the transfer tab from anywhere.
  std::function<void()> ir_a_transferencia;

  // Repaints the window (the refresh points of the handlers).
  void refrescar() const;
};

// One menu entry of the sidebar: a 50 x 50 icon button carrying `tab_name`, whose click runs
// `cambiar_pestana`; an entry announced for later (`is_pro`) is disabled and does nothing.
Boton* SidebarIcon(const QString& icon, const QString& tab_name, const QString& tooltip,
                   const std::function<void(Boton*)>& cambiar_pestana, bool is_active = false,
                   bool is_pro = false);

// One step of the home tab's guide: a numbered badge beside a title and a description.
QWidget* TutorialStep(const QString& numero, const QString& titulo, const QString& desc);

// Lets the card or panel behind a scroll area (and a table) show through it.
void fondo_transparente(QAbstractScrollArea* area);

// Each builds the column of one tab (what goes into its 1100-wide box).
[[nodiscard]] QWidget* construir_inicio(Panel& panel);
[[nodiscard]] QWidget* construir_transferencia(Panel& panel);
// Also installs panel.sincronizar_datos_reales.
[[nodiscard]] QWidget* construir_boveda(Panel& panel);

}  // namespace dashboard
}  // namespace velquin::views
