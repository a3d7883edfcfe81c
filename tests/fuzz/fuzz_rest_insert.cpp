// JSON bodies posted to /rest/v1/archivos_seguros, through the typed casts of every column.

#include "fuzz_http.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto& b = velquin::fuzz::Backend::get();
  const std::string body(reinterpret_cast<const char*>(data), size);
  auto r = b.client->Post("/rest/v1/archivos_seguros", b.headers(), body, "application/json");
  velquin::fuzz::expect_answer(r, "insert");
  return 0;
}
