/*
 * Decides whether a host text is loopback. The literal "localhost" is checked first, then a
 * bracketed IPv6 address, then bare IPv4 and IPv6 text parsed by inet_pton. IPv4-mapped IPv6
 * addresses are judged by the IPv4 address they embed.
 */
#include "base/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace velquin {
namespace {

bool es_ipv4_loopback(const in_addr& a) { return (ntohl(a.s_addr) >> 24) == 127; }

bool es_ipv6_loopback(const in6_addr& a) {
  if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
  if (!IN6_IS_ADDR_V4MAPPED(&a)) return false;
  in_addr v4{};
  // Bytes 12-15 of a mapped address hold the IPv4 address in network order. They are copied
  // unchanged so that ntohl reads them correctly.
  std::copy(a.s6_addr + 12, a.s6_addr + 16, reinterpret_cast<unsigned char*>(&v4.s_addr));
  return es_ipv4_loopback(v4);
}

bool igual_sin_mayusculas(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Only x is lowered, so b must already be lower case, as "localhost" is.
           return std::tolower(static_cast<unsigned char>(x)) == y;
         });
}

}  // namespace

bool es_loopback(std::string_view host) {
  if (igual_sin_mayusculas(host, "localhost")) return true;
  // inet_pton reads up to a NUL: text with one inside is no address.
  if (host.find('\0') != std::string_view::npos) return false;
  // A lone "[" has size 1 and is not treated as bracketed; the plain parsers below reject it.
  const bool entre_corchetes = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (entre_corchetes) {
    const std::string dentro(host.substr(1, host.size() - 2));
    in6_addr v6{};
    return inet_pton(AF_INET6, dentro.c_str(), &v6) == 1 && es_ipv6_loopback(v6);
  }
  const std::string texto(host);
  in_addr v4{};
  if (inet_pton(AF_INET, texto.c_str(), &v4) == 1) return es_ipv4_loopback(v4);
  in6_addr v6{};
  return inet_pton(AF_INET6, texto.c_str(), &v6) == 1 && es_ipv6_loopback(v6);
}

}  // namespace velquin
