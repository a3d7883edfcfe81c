/*
 * Formats microsecond UTC instants as ISO 8601, history and HTTP date text. Each instant is split
 * once with std::chrono into calendar and clock fields, which snprintf then prints. The two clock
 * readers return the current time either in microseconds or in whole seconds.
 */
#include "base/time_format.h"

#include <cstdio>

namespace velquin {
namespace {

struct Campos {
  int year;
  unsigned month, day;
  long long hour, minute, second;
  long long micro;
};

Campos descomponer(Instante t) {
  using namespace std::chrono;
  // floor, not truncation, keeps the remainder between zero and one day: one microsecond before
  // 1970 gives 1969-12-31 and 86,399,999,999 µs, printed 23:59:59.999999.
  const auto dia = floor<days>(t);
  const year_month_day ymd{dia};
  const auto resto = t - dia;  // microseconds into the day, never negative
  const long long us = resto.count();
  return Campos{static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()),
                us / 3'600'000'000LL,
                us / 60'000'000LL % 60,
                us / 1'000'000LL % 60,
                us % 1'000'000LL};
}

}  // namespace

std::string hora_iso_utc(Instante t) {
  const Campos c = descomponer(t);
  char buf[64];
  // A fraction of exactly zero is printed without its dot and digits.
  if (c.micro == 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld+00:00", c.year, c.month,
                  c.day, c.hour, c.minute, c.second);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%06lld+00:00", c.year,
                  c.month, c.day, c.hour, c.minute, c.second, c.micro);
  }
  return buf;
}

std::string fecha_historial(Instante t) {
  const Campos c = descomponer(t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld", c.year, c.month, c.day, c.hour,
                c.minute);
  return buf;
}

// Unlike hora_iso_utc, this always prints the six fraction digits, zero or not.
std::string hora_iso_utc_z(Instante t) {
  const Campos c = descomponer(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%06lldZ", c.year, c.month,
                c.day, c.hour, c.minute, c.second, c.micro);
  return buf;
}

std::string fecha_http(std::int64_t segundos_unix) {
  static constexpr const char* kDias[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMeses[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  using namespace std::chrono;
  const Instante t{duration_cast<microseconds>(seconds{segundos_unix})};
  const Campos c = descomponer(t);
  const weekday dia_semana{floor<days>(t)};
  char buf[64];
  // c_encoding numbers Sunday as 0, matching kDias. Months run 1 to 12, hence month - 1 into
  // kMeses.
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02lld:%02lld:%02lld GMT",
                kDias[dia_semana.c_encoding()], c.day, kMeses[c.month - 1], c.year, c.hour,
                c.minute, c.second);
  return buf;
}

Instante ahora_utc() {
  // floor drops sub-microsecond ticks toward the past, even for times before the epoch.
  return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::int64_t ahora_unix() {
  // duration_cast truncates toward zero, dropping the fraction of the current second.
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace velquin
