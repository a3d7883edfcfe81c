/*
 * Guards the JSON parser against deep nesting by counting brackets outside strings before
 * parse_client_json hands the text to nlohmann::json with exceptions turned off.
 */
#include "json_depth.h"

namespace velquin::backend {

bool json_depth_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // With max_depth 2, "[[[" fails at its third bracket. The scan does not check that the
        // JSON is otherwise valid, and extra closers never take depth below zero.
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

nlohmann::json parse_client_json(std::string_view text) {
  // Text nested too deeply is answered the same way as a parse error, with a discarded value.
  if (!json_depth_within(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace velquin::backend
