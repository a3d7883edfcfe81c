// JSON nested far deeper than an input of -max_len bytes could spell out: the input is a recipe
// (how deep, which brackets, where it goes) expanded into a value of up to some 260,000 levels,
// under the 1 MiB body limit, sent with the key alone or a user's token to every route that
// reads client JSON. Every route must answer, and never with a server error.

#include "base/base64.h"
#include "fuzz_http.h"

#include <cstdint>
#include <string>

namespace {

struct Route {
  bool removal;  // DELETE instead of POST
  const char* path;
  bool as_user;
  // The body around the nested value.
  const char* before;
  const char* after;
};

const Route kRoutes[] = {
    {false, "/rest/v1/archivos_seguros", true,
     R"({"id":"0b6f2c1e-4a7d-4e0b-9c55-3f1d2e8a7b90","tamano_bytes":)", "}"},
    {false, "/rest/v1/archivos_seguros", true, "", ""},
    {false, "/rest/v1/rpc/reclamar_paquete", false, R"({"p_id":)", "}"},
    {false, "/rest/v1/rpc/otra", false, R"({"a":)", "}"},
    {false, "/auth/v1/signup", false, R"({"email":"fuzz-nest@example.com","password":"x","data":)",
     "}"},
    {false, "/auth/v1/token?grant_type=refresh_token", false, R"({"refresh_token":)", "}"},
    {true, "/storage/v1/object/archivos-cifrados", true, R"({"prefixes":)", "}"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < 4) return 0;
  auto& b = velquin::fuzz::Backend::get();
  // Depth from three bytes, at most 2^18 levels; the body stays under the 1 MiB limit.
  const std::size_t depth =
      (std::size_t{data[0]} | std::size_t{data[1]} << 8 | (std::size_t{data[2]} & 3) << 16);
  const Route& route = kRoutes[data[3] % (sizeof kRoutes / sizeof kRoutes[0])];
  const bool objects = (data[3] >> 4) & 1;   // {"a": ...} levels instead of [ ... ]
  const bool unclosed = (data[3] >> 5) & 1;  // leave the brackets open (not JSON)
  const bool in_token = (data[3] >> 6) & 1;  // the nested value as a token's payload instead
  const std::string inner(reinterpret_cast<const char*>(data) + 4, size - 4);

  std::string nested;
  nested.reserve(depth * 5 + inner.size() + 2);
  for (std::size_t i = 0; i < depth; ++i) nested += objects ? R"({"a":)" : "[";
  nested += inner.empty() ? "1" : inner;
  if (!unclosed) {
    for (std::size_t i = 0; i < depth; ++i) nested += objects ? '}' : ']';
  }

  httplib::Headers headers = b.headers();
  if (!route.as_user) headers.find("Authorization")->second = "Bearer fuzz-key";
  std::string body = std::string(route.before) + nested + route.after;
  if (in_token) {
    // A token's payload is as deep as its sender likes; it is read before its signature.
    const std::string token =
        velquin::base64url_encode(std::string(R"({"alg":"HS256","typ":"JWT"})")) + "." +
        velquin::base64url_encode(nested.substr(0, 6000)) + ".c2ln";
    headers.find("Authorization")->second = "Bearer " + token;
    body = "{}";
  }
  if (body.size() > 1024 * 1024) return 0;
  // A connection of its own: the server ends the connection of a request it refuses before
  // the body (a bad token with a body coming), which a shared keep-alive client would meet as
  // a failed read on its next request.
  httplib::Client client("127.0.0.1", b.server->port());
  client.set_read_timeout(10, 0);
  auto r = route.removal ? client.Delete(route.path, headers, body, "application/json")
                         : client.Post(route.path, headers, body, "application/json");
  velquin::fuzz::expect_answer(r, route.path);
  return 0;
}
