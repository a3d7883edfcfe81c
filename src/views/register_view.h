#pragma once

class QWidget;

namespace velquin::views {

class VentanaPrincipal;

// The sign-up screen of route "/register". Throws (std::exception) when its controller cannot
// be made; nothing is built then.
[[nodiscard]] QWidget* RegisterView(VentanaPrincipal& page);

}  // namespace velquin::views
