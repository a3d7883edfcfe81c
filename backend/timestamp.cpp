/*
 * Turns the text of a timestamp with time zone into one UTC form. parse walks the text once with a
 * Cursor and fills a Parts with the date, the optional time and fraction, and the offset. valid
 * checks the calendar fields. normalize_timestamp then folds everything into microseconds from
 * 1970-01-01 using days_from_civil, shifts by the offset, and splits the total back with floor
 * division and civil_from_days before printing it. The length check runs first, so parsing never
 * starts on oversized text.
 */
#include "timestamp.h"

#include <cstdint>
#include <cstdio>

namespace velquin::backend {
namespace {

// Days from 1970-01-01 to the given Gregorian date, negative before it. January and February count
// as the last months of the previous year, so the leap day falls at a year's end; 146097 is the
// number of days in 400 years. Trace for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe
// 135080, and 4*146097 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil with the same March-based year, so civil_from_days(0) yields
// 1970-01-01. The era uses floor division, so negative counts fall into the earlier 400-year
// block.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// A cursor over the text; every read either advances or leaves the position where it was.
struct Cursor {
  std::string_view s;
  std::size_t pos = 0;

  [[nodiscard]] bool at_end() const { return pos >= s.size(); }
  [[nodiscard]] char peek(std::size_t ahead = 0) const {
    return pos + ahead < s.size() ? s[pos + ahead] : '\0';
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  static bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  }
  void skip_spaces() {
    while (!at_end() && space(s[pos])) ++pos;
  }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos;
    return true;
  }
  // Exactly n digits as a number.
  std::optional<int> digits(std::size_t n) {
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!digit(peek(i))) return std::nullopt;
      v = v * 10 + (peek(i) - '0');
    }
    // pos moves only after all n digits have matched, so a short or broken field leaves the cursor
    // where it was for the caller's fallback.
    pos += n;
    return v;
  }
};

// Fields as written. offset_minutes is positive east of UTC, so UTC is local time minus the
// offset. micros can reach 1000000 after rounding, and normalize_timestamp carries that into the
// next second.
struct Parts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int64_t micros = 0;
  int offset_minutes = 0;
};

// hh:mm[:ss[.fraction]] after the date's T or space; false (position unchanged) if absent.
bool read_time(Cursor& c, Parts& p) {
  const std::size_t start = c.pos;
  const auto h = c.digits(2);
  if (!h || !c.take(':')) {
    c.pos = start;
    return false;
  }
  const auto m = c.digits(2);
  if (!m) {
    c.pos = start;
    return false;
  }
  p.hour = *h;
  p.minute = *m;
  // Seconds and fraction are optional. A colon not followed by two digits is given back, so in
  // '10:15:' the ':' stays for parse's end check to refuse.
  const std::size_t after_minutes = c.pos;
  if (!c.take(':')) return true;
  const auto sec = c.digits(2);
  if (!sec) {
    c.pos = after_minutes;
    return true;
  }
  p.second = *sec;
  const std::size_t after_seconds = c.pos;
  if (!c.take('.') || !Cursor::digit(c.peek())) {
    c.pos = after_seconds;
    return true;
  }
  // Microseconds, rounded as the database rounds extra digits.
  std::size_t n = 0;
  std::int64_t micros = 0;
  bool round_up = false;
  // Only the first six digits count; the seventh decides rounding, and later ones are read and
  // ignored. Example: .1234565 gives 123456, rounded up to 123457; .5 gives 5, which the loop
  // below pads to 500000.
  while (Cursor::digit(c.peek())) {
    const int d = c.peek() - '0';
    if (n < 6) micros = micros * 10 + d;
    if (n == 6) round_up = d >= 5;
    ++n;
    ++c.pos;
  }
  for (; n < 6; ++n) micros *= 10;
  p.micros = micros + (round_up ? 1 : 0);
  return true;
}

// Z, z, +hh, +hhmm, +hh:mm (or -); false on a malformed zone. Absent zone: UTC.
bool read_zone(Cursor& c, Parts& p) {
  if (c.take('Z') || c.take('z')) return true;
  const char sign = c.peek();
  if (sign != '+' && sign != '-') return true;
  ++c.pos;
  const auto oh = c.digits(2);
  if (!oh) return false;
  int om = 0;
  const std::size_t after_hours = c.pos;
  const bool colon = c.take(':');
  // Minutes may follow with or without a colon. If two digits do not follow, the cursor returns to
  // just after the hours, so '+01:' leaves the colon unread and parse refuses the text. Example:
  // '-05:30' gives -330 minutes.
  if (const auto m = c.digits(2)) {
    om = *m;
  } else {
    c.pos = after_hours;
    (void)colon;
  }
  if (*oh > 15 || om > 59) return false;
  p.offset_minutes = (sign == '-' ? -1 : 1) * (*oh * 60 + om);
  return true;
}

std::optional<Parts> parse(std::string_view text) {
  Cursor c{text};
  Parts p;
  c.skip_spaces();
  const auto y = c.digits(4);
  if (!y || !c.take('-')) return std::nullopt;
  const auto mo = c.digits(2);
  if (!mo || !c.take('-')) return std::nullopt;
  const auto d = c.digits(2);
  if (!d) return std::nullopt;
  p.year = *y;
  p.month = *mo;
  p.day = *d;
  // A T or space not followed by a valid time is given back. '2025-03-01 Z' therefore reads as a
  // date with a UTC zone, while '2025-03-01T' is refused because the T stays unread.
  if (c.peek() == 'T' || c.peek() == ' ') {
    const std::size_t before = c.pos;
    ++c.pos;
    if (!read_time(c, p)) c.pos = before;
  }
  c.skip_spaces();
  if (!read_zone(c, p)) return std::nullopt;
  c.skip_spaces();
  if (!c.at_end()) return std::nullopt;
  return p;
}

bool valid(const Parts& p) {
  // February is listed with 29 days; the leap test below refuses the 29th in other years, such as
  // 1900 (divisible by 100 but not by 400).
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (p.year % 4 == 0 && p.year % 100 != 0) || p.year % 400 == 0;
  return p.month >= 1 && p.month <= 12 && p.day >= 1 && p.day <= kDays[p.month - 1] &&
         !(p.month == 2 && p.day == 29 && !leap) && p.hour <= 23 && p.minute <= 59 &&
         p.second <= 59;
}

}  // namespace

std::optional<std::string> normalize_timestamp(std::string_view text) {
  if (text.size() > kMaxTimestampText) return std::nullopt;
  const auto parsed = parse(text);
  // There is no year 0 (the database refuses it too).
  if (!parsed || !valid(*parsed) || parsed->year == 0) return std::nullopt;
  const Parts& p = *parsed;
  // Example: '2025-03-01T00:30+01:00' has an offset of 60, so 3600 seconds are taken off and the
  // result prints as 2025-02-28T23:30:00+00:00.
  const std::int64_t total =
      (days_from_civil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) *
           86400 +
       p.hour * 3600 + p.minute * 60 + p.second - p.offset_minutes * 60) *
          1000000 +
      p.micros;
  // Floor division rather than truncation keeps micros and rem non-negative for times before 1970:
  // a total of -1 gives secs -1 and micros 999999.
  const std::int64_t secs = total >= 0 ? total / 1000000 : (total - 999999) / 1000000;
  const std::int64_t micros = total - secs * 1000000;
  const std::int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  const std::int64_t rem = secs - days * 86400;
  std::int64_t y = 0;
  unsigned mo = 0, d = 0;
  civil_from_days(days, y, mo, d);
  // What the zone moves out of years 1-9999 would be printed in a form this reading refuses
  // (a sign, a fifth digit): such a time is refused rather than stored unreadable.
  if (y < 1 || y > 9999) return std::nullopt;
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y),
                mo, d, static_cast<long long>(rem / 3600), static_cast<long long>(rem % 3600 / 60),
                static_cast<long long>(rem % 60));
  std::string out = buf;
  if (micros != 0) {
    char f[32];
    std::snprintf(f, sizeof f, ".%06lld", static_cast<long long>(micros));
    // Trailing zeros are trimmed, so .500000 prints as .5. micros is nonzero, so at least one
    // digit always stays after the dot.
    std::string frac = f;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  return out + "+00:00";
}

}  // namespace velquin::backend
