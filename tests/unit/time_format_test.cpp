/*
 * Checks that hora_iso_utc and fecha_historial turn each Instante into the expected ISO and
 * history strings, using a table of cases. It also checks that ahora_utc falls between two reads
 * of the system clock.
 */
#include "base/time_format.h"

#include <gtest/gtest.h>

namespace velquin {
namespace {

using namespace std::chrono;

Instante at(sys_days day, hours h, minutes m, seconds s, microseconds us = microseconds{0}) {
  // The day is converted to microseconds since the epoch before the time of day is added, so
  // 2025-03-01 plus 10h 15min 30s 123456us is the first case.
  return Instante{duration_cast<microseconds>(day.time_since_epoch()) + h + m + s + us};
}

TEST(TimeFormatTest, IsoAndHistoryForms) {
  struct Case {
    const char* name;
    Instante t;
    const char* iso;
    const char* historial;
  };
  const Case cases[] = {
      {"with a fraction", at(2025y / 3 / 1, 10h, 15min, 30s, 123456us),
       "2025-03-01T10:15:30.123456+00:00", "2025-03-01 10:15"},
      {"zero fraction drops the dot", at(2025y / 3 / 1, 10h, 15min, 30s),
       "2025-03-01T10:15:30+00:00", "2025-03-01 10:15"},
      {"one microsecond keeps six digits", at(2025y / 12 / 31, 0h, 0min, 0s, 1us),
       "2025-12-31T00:00:00.000001+00:00", "2025-12-31 00:00"},
      {"half a second", at(2024y / 2 / 29, 23h, 59min, 59s, 500000us),
       "2024-02-29T23:59:59.500000+00:00", "2024-02-29 23:59"},
      {"epoch", Instante{}, "1970-01-01T00:00:00+00:00", "1970-01-01 00:00"},
      {"before the epoch", Instante{microseconds{-500000}}, "1969-12-31T23:59:59.500000+00:00",
       "1969-12-31 23:59"},
  };
  for (const Case& c : cases) {
    // Tags any failure with the case name, since both expectations run inside one loop.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hora_iso_utc(c.t), c.iso);
    EXPECT_EQ(fecha_historial(c.t), c.historial);
  }
}

TEST(TimeFormatTest, NowIsTheSystemClockInMicroseconds) {
  // Both bounds are floored to microseconds, and the value from ahora_utc must lie between them.
  const auto before = floor<microseconds>(system_clock::now());
  const Instante now = ahora_utc();
  const auto after = floor<microseconds>(system_clock::now());
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace velquin
