// A token's expiry from a sign-in or refresh reply, whatever numbers the server sends.

#include "services/caducidad_sesion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace velquin {
namespace {

using json = nlohmann::json;

TEST(CaducidadToken, StaysBetweenTenSecondsAndAYearFromNow) {
  constexpr std::int64_t ahora = 1'800'000'000;
  constexpr std::int64_t minima = ahora + 10;
  constexpr std::int64_t maxima = ahora + 365LL * 24 * 3600;
  constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
  constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
  constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
  const struct {
    const char* caso;
    json respuesta;
    std::int64_t esperada;
  } casos[] = {
      {"nothing", json::object(), 0},
      {"not an object", json::array({3600}), 0},
      {"not a number", {{"expires_in", "3600"}}, 0},
      {"null", {{"expires_at", nullptr}}, 0},
      {"an hour", {{"expires_in", 3600}}, ahora + 3600},
      {"a fraction", {{"expires_in", 3600.9}}, ahora + 3600},
      {"a year exactly", {{"expires_in", 365LL * 24 * 3600}}, maxima},
      {"past a year", {{"expires_in", 365LL * 24 * 3600 + 1}}, maxima},
      {"five seconds", {{"expires_in", 5}}, minima},
      {"zero", {{"expires_in", 0}}, minima},
      {"negative", {{"expires_in", -1}}, minima},
      {"largest signed", {{"expires_in", i64_max}}, maxima},
      {"smallest signed", {{"expires_in", i64_min}}, minima},
      {"largest unsigned", {{"expires_in", u64_max}}, maxima},
      {"huge float", {{"expires_in", 1e308}}, maxima},
      {"huge negative float", {{"expires_in", -1e308}}, minima},
      {"at, an hour", {{"expires_at", ahora + 3600}}, ahora + 3600},
      {"at wins over in", {{"expires_at", ahora + 3600}, {"expires_in", 60}}, ahora + 3600},
      {"at not a number", {{"expires_at", "mañana"}, {"expires_in", 60}}, ahora + 60},
      {"at, past", {{"expires_at", ahora - 5}}, minima},
      {"at, zero", {{"expires_at", 0}}, minima},
      {"at, largest signed", {{"expires_at", i64_max}}, maxima},
      {"at, smallest signed", {{"expires_at", i64_min}}, minima},
      {"at, largest unsigned", {{"expires_at", u64_max}}, maxima},
      {"at, huge float", {{"expires_at", 1.7976931348623157e308}}, maxima},
      {"at, huge negative float", {{"expires_at", -1e308}}, minima},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(caducidad_token(c.respuesta, ahora), c.esperada) << c.caso;
  }
}

}  // namespace
}  // namespace velquin
