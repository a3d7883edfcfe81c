#pragma once

// What the storage routes (storage_api.cpp, subida_estandar.cpp, subida_reanudable.cpp) share.

#include "backend_internal.h"
#include "base/descriptores.h"

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velquin::backend {

// An object's path: bucket, then name.
inline constexpr const char* kObjectPath = R"(/storage/v1/object/([^/]+)/(.+))";

// A non-negative decimal header value, or nothing.
[[nodiscard]] std::optional<std::int64_t> parse_size(const std::string& text);

// Letters, digits and _/!-.*'() &$@=;:+,? only, at most 1024 of them, no "..", no leading "/".
[[nodiscard]] bool valid_object_name(const std::string& name);

// The reader used when a request came without a body.
[[nodiscard]] httplib::ContentReader empty_reader();

// A file opened for writing with a large buffer (upload bodies arrive in small pieces).
[[nodiscard]] ArchivoUnico open_for_write(const std::filesystem::path& path, const char* mode);

}  // namespace velquin::backend
