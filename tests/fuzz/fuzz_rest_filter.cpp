// PostgREST query strings (select, filters, order, limit, offset) on /rest/v1/archivos_seguros.

#include "fuzz_http.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto& b = velquin::fuzz::Backend::get();
  const std::string query(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 1500));
  auto r =
      b.client->Get("/rest/v1/archivos_seguros?" + velquin::fuzz::query_text(query), b.headers());
  velquin::fuzz::expect_answer(r, "select");
  return 0;
}
