#include "base/secure_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <regex>
#include <set>
#include <string_view>

namespace velquin {
namespace {

TEST(SecureRandomTest, BytesHaveTheAskedLengthAndDiffer) {
  EXPECT_TRUE(bytes_aleatorios(0).empty());
  const auto a = bytes_aleatorios(32);
  const auto b = bytes_aleatorios(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

TEST(SecureRandomTest, UuidIsCanonicalVersion4) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = nuevo_uuid_v4();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

// Every one of the 62 characters must be equally likely. Reducing a byte modulo 62 without
// dropping the top values would make the first eight characters about 25 % more frequent;
// with 320000 draws the tolerance below is many standard deviations wide.
TEST(SecureRandomTest, AccessKeyIsUniformOver62Characters) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<int, 256> counts{};
  std::set<std::string> seen;
  constexpr int kKeys = 20000;
  for (int i = 0; i < kKeys; ++i) {
    const std::string key = nueva_llave_acceso();
    ASSERT_EQ(key.size(), 16u);
    for (char c : key) {
      ASSERT_NE(alphabet.find(c), std::string_view::npos) << key;
      ++counts[static_cast<unsigned char>(c)];
    }
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kKeys));
  const double expected = kKeys * 16.0 / 62.0;
  for (char c : alphabet) {
    const int n = counts[static_cast<unsigned char>(c)];
    EXPECT_NEAR(n, expected, expected * 0.08) << "character " << c;
  }
}

}  // namespace
}  // namespace velquin
