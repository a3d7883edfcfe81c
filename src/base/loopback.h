#pragma once

#include <string_view>

namespace velquin {

// Whether the text names this machine's loopback interface: "localhost" in any case, an IPv4
// address in 127.0.0.0/8, or the IPv6 address ::1 in any spelling, also IPv4-mapped
// (::ffff:127.0.0.1) and in brackets as a URL writes it ("[::1]"). Names that merely resolve
// to loopback, addresses with a zone and anything else are not.
[[nodiscard]] bool es_loopback(std::string_view host);

}  // namespace velquin
