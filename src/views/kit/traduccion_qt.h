#pragma once

// Qt's own texts in Spanish: the toolkit's dialogs (the file dialog, its buttons, columns and
// messages) speak the language of the rest of the interface.

namespace velquin::views {

// Installs Qt's Spanish translation, qtbase_es from Qt's translations folder (Debian package
// qt6-translations-l10n), for the application's life. Returns false when it cannot be loaded;
// the dialogs then keep Qt's English. Calling it again does nothing.
bool instalar_traduccion_qt();

}  // namespace velquin::views
