// The shared helpers the application and the local backend both use: which hosts count as this
// machine, the backend's time forms, the owners of descriptors and streams.

#include "base/descriptores.h"
#include "base/loopback.h"
#include "base/texto.h"
#include "base/time_format.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace velquin {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

TEST(EsLoopback, NamesThisMachineOnlyInItsUsualSpellings) {
  struct Case {
    std::string host;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"127.1.2.3", true},
      {"localhost", true},
      {"LocalHost", true},  // host names are compared without case
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"[::1]", true},  // as a URL writes it
      {"::ffff:127.0.0.1", true},
      {"[::ffff:127.9.9.9]", true},
      {"", false},
      {"0.0.0.0", false},
      {"::", false},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"192.168.1.10", false},
      {"::ffff:10.0.0.1", false},
      {"::2", false},
      {"[127.0.0.1]", false},  // brackets hold IPv6 only
      {"[::1", false},
      {"::1%lo", false},  // a zone names an interface, not the loopback address
      {"127.1", false},   // short forms are not addresses here
      {"localhost.", false},
      {"sub.localhost", false},
      {"localhost.example.com", false},
      {"127.0.0.1.example.com", false},
      {"127.0.0.1 ", false},
      {"127.0.0.1\0.evil"s, false},
      {"localhost\0"s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(es_loopback(c.host), c.loopback);
  }
}

Instante at(sys_days day, hours h, minutes m, seconds s, microseconds us = microseconds{0}) {
  return Instante{duration_cast<microseconds>(day.time_since_epoch()) + h + m + s + us};
}

TEST(FormasDeHora, RecordTimesKeepSixDigitsAndHttpDatesAreEnglish) {
  EXPECT_EQ(hora_iso_utc_z(at(2024y / 1 / 1, 12h, 0min, 0s, 123456us)),
            "2024-01-01T12:00:00.123456Z");
  EXPECT_EQ(hora_iso_utc_z(at(2024y / 1 / 1, 12h, 0min, 0s)), "2024-01-01T12:00:00.000000Z");
  EXPECT_EQ(hora_iso_utc_z(Instante{microseconds{-1}}), "1969-12-31T23:59:59.999999Z");

  struct Case {
    std::int64_t segundos;
    const char* http;
  };
  const Case cases[] = {
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1735689599, "Tue, 31 Dec 2024 23:59:59 GMT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segundos);
    EXPECT_EQ(fecha_http(c.segundos), c.http);
  }
}

TEST(Minusculas, LowersAsciiLettersOnly) {
  EXPECT_EQ(minusculas("Content-LENGTH"), "content-length");
  EXPECT_EQ(minusculas("\xC3\x91O\xC3\x91O"), "\xC3\x91o\xC3\x91o");  // UTF-8 bytes untouched
  EXPECT_EQ(minusculas("a\0B"s), "a\0b"s);
}

bool abierto(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(DescriptorUnico, ClosesWhatItOwnsExactlyOnce) {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    DescriptorUnico a(fd);
    DescriptorUnico b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), fd);
    EXPECT_TRUE(abierto(fd));
  }
  EXPECT_FALSE(abierto(fd));

  fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    DescriptorUnico a(fd);
    EXPECT_EQ(a.release(), fd);
  }
  EXPECT_TRUE(abierto(fd));
  ::close(fd);
}

}  // namespace
}  // namespace velquin
