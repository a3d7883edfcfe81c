#pragma once

// Qt's own texts in Spanish: the toolkit's dialogs (the file dialog, its buttons, columns and
// messages) speak the language of the rest of the interface.

namespace velquin::views {

// Installs Qt's Spanish translation, qtbase_es from Qt's translations folder (Debian package
// qt6-translations-l10n), for the application's life, together with the few texts of Qt 6.4's
// widgets that catalogue lacks (the file dialog's type of a folder, a drive or a link), and
// makes Spanish the default locale, so that the file types the dialog names from the system's
// MIME database ("documento PDF") are Spanish too. Returns false when the catalogue cannot be
// loaded; the dialogs then keep Qt's English and nothing is changed. Calling it again does
// nothing.
bool instalar_traduccion_qt();

}  // namespace velquin::views
