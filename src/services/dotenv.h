#pragma once

// Reader of ".env" settings files: lines of the form NAME=value.
//   - blank lines and lines starting with '#' are skipped; a leading "export " is allowed;
//   - whitespace around the name and around an unquoted value is dropped, and an unquoted
//     value ends at " #" (a trailing comment);
//   - a value in single quotes is taken literally; a value in double quotes understands
//     \n, \t, \", \\ escapes; text after the closing quote is ignored;
//   - lines that do not fit (no '=', a name that is not [A-Za-z_][A-Za-z0-9_]*, an unclosed
//     quote) are skipped.

#include <string>
#include <utility>
#include <vector>

namespace velquin {

// Any thread. The NAME=value pairs of `texto`, in file order (duplicates kept; the later one wins
// on load).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> analizar_dotenv(
    const std::string& texto);

// Loads the file into the process environment. A variable that is already set, even to an
// empty value, keeps its value. A missing or unreadable file is not an error. Returns how many
// variables were set from the file.
// Thread: it writes the environment, which no other thread may read meanwhile. Only variables
// not yet set are written, so in this program only the first load writes: the login screen's
// controller, built on the window's thread before any worker starts.
int cargar_dotenv(const std::string& ruta = ".env");

}  // namespace velquin
