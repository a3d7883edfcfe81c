// Resumable-upload headers: lines of the input are Upload-Length, Upload-Metadata, x-upsert,
// the PATCH's Upload-Offset and its body; a creation and one PATCH are sent with them.

#include "fuzz_http.h"

#include <vector>

// Splits the input on newline bytes into five fields: Upload-Length, Upload-Metadata, x-upsert,
// Upload-Offset and the PATCH body.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using velquin::fuzz::header_text;
  auto& b = velquin::fuzz::Backend::get();
  std::vector<std::string> lines(5);
  std::size_t i = 0;
  for (std::size_t k = 0; k < size; ++k) {
    const char c = static_cast<char>(data[k]);
    // Only the first four newlines split. Once i reaches 4, every later '\n' stays in the body, so
    // "a\nb\nc\nd\ne\nf" gives the body "e\nf".
    if (c == '\n' && i < lines.size() - 1) {
      ++i;
    } else {
      lines[i].push_back(c);
    }
  }
  httplib::Headers h = b.headers();
  h.emplace("Tus-Resumable", "1.0.0");
  h.emplace("Upload-Length", header_text(lines[0]));
  h.emplace("Upload-Metadata", header_text(lines[1]));
  h.emplace("x-upsert", header_text(lines[2]));
  auto created = b.client->Post("/storage/v1/upload/resumable", h, "", "text/plain");
  velquin::fuzz::expect_answer(created, "create");
  const std::string location = created->get_header_value("Location");
  const auto at = location.find("/storage/");
  // The PATCH and HEAD go only to an upload created with 201 and a Location holding "/storage/".
  // The path is cut from there so the shared client, already bound to the server's port, can reach
  // it.
  if (created->status != 201 || at == std::string::npos) return 0;
  const std::string path = location.substr(at);
  httplib::Headers p = b.headers();
  p.emplace("Tus-Resumable", "1.0.0");
  p.emplace("Upload-Offset", header_text(lines[3]));
  auto patched =
      b.client->Patch(path.c_str(), p, lines[4].substr(0, 4096), "application/offset+octet-stream");
  velquin::fuzz::expect_answer(patched, "patch");
  auto head = b.client->Head(path.c_str(), p);
  velquin::fuzz::expect_answer(head, "head");
  return 0;
}
