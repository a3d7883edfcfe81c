// Timestamps as a client writes them into creado_en / expira_en or a filter.

#include "timestamp.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto normal = velquin::backend::normalize_timestamp(text);
  // What comes out is itself a timestamp that reads back unchanged.
  if (normal && velquin::backend::normalize_timestamp(*normal) != normal) std::abort();
  return 0;
}
