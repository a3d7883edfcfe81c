#pragma once

class QWidget;

namespace velquin::views {

class VentanaPrincipal;

// Builds the dashboard for the window's signed-in session. Throws (std::exception) when the
// screen cannot be built; the window then shows the failure's message.
[[nodiscard]] QWidget* DashboardView(VentanaPrincipal& page);

}  // namespace velquin::views
