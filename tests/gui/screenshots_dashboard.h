#pragma once

// The dashboard's part of the screenshots command: every tab and state of the signed-in screen,
// against a local backend started for the shots.

#include <QSize>
#include <QString>

#include <vector>

namespace velquin::test {

// Writes <carpeta>/dashboard_<state>_<w>x<h>.png for every state and size, printing each path.
// Returns how many shots could not be taken or written.
int tomar_dashboard(const QString& carpeta, const std::vector<QSize>& tamanos);

}  // namespace velquin::test
