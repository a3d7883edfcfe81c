#pragma once

class QWidget;

namespace velquin::views {

class VentanaPrincipal;

// The sign-in screen of route "/login". Throws (std::exception) when its controller cannot be
// made; nothing is built then.
[[nodiscard]] QWidget* LoginView(VentanaPrincipal& page);

}  // namespace velquin::views
