#include "services/dotenv.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

namespace velquin {
namespace {

constexpr std::string_view kSpaces = " \t\r";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpaces);
  return text.substr(first, last - first + 1);
}

bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!(letter || (digit && i > 0))) return false;
  }
  return true;
}

std::optional<std::string> parse_value(std::string_view raw) {
  const std::string_view value = trim(raw);
  if (value.empty()) return std::string{};
  const char quote = value.front();
  if (quote == '\'') {
    const auto end = value.find('\'', 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(value.substr(1, end - 1));
  }
  if (quote == '"') {
    std::string out;
    for (std::size_t i = 1; i < value.size(); ++i) {
      const char c = value[i];
      if (c == '"') return out;
      if (c == '\\' && i + 1 < value.size()) {
        const char next = value[++i];
        switch (next) {
          case 'n':
            out += '\n';
            break;
          case 't':
            out += '\t';
            break;
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          default:
            out += '\\';
            out += next;
            break;
        }
        continue;
      }
      out += c;
    }
    return std::nullopt;  // no closing quote
  }
  std::string_view plain = value;
  for (std::size_t i = 1; i < plain.size(); ++i) {
    if (plain[i] == '#' && (plain[i - 1] == ' ' || plain[i - 1] == '\t')) {
      plain = trim(plain.substr(0, i));
      break;
    }
  }
  return std::string(plain);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> analizar_dotenv(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::istringstream lines(text);
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    std::string_view view = line;
    if (first && view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);  // UTF-8 BOM
    first = false;
    view = trim(view);
    if (view.empty() || view.front() == '#') continue;
    if (view.substr(0, 7) == "export ") view = trim(view.substr(7));
    const auto eq = view.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = trim(view.substr(0, eq));
    if (!valid_name(name)) continue;
    auto value = parse_value(view.substr(eq + 1));
    if (!value) continue;
    pairs.emplace_back(std::string(name), std::move(*value));
  }
  return pairs;
}

int cargar_dotenv(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  std::ostringstream text;
  text << in.rdbuf();
  // Within the file a later line wins; a variable set before the file was read always wins.
  std::set<std::string> from_file;
  for (const auto& [name, value] : analizar_dotenv(text.str())) {
    if (!from_file.contains(name) && std::getenv(name.c_str()) != nullptr) continue;
    if (::setenv(name.c_str(), value.c_str(), 1) == 0) from_file.insert(name);
  }
  const int set = static_cast<int>(from_file.size());
  return set;
}

}  // namespace velquin
