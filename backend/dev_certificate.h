#pragma once

#include <filesystem>

namespace velquin::backend {

// Writes a fresh self-signed certificate for 127.0.0.1, ::1 and localhost (P-256 key, valid for
// 30 days) and its private key, both PEM. The key file gets mode 0600. For tests and local
// HTTPS only. Throws std::runtime_error on failure.
void write_self_signed_certificate(const std::filesystem::path& cert_path,
                                   const std::filesystem::path& key_path);

}  // namespace velquin::backend
