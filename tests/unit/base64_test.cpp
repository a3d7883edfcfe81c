#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace velquin {
namespace {

TEST(Base64Test, Rfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, text] : vectors) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(base64_encode(plain), text);
    EXPECT_EQ(base64_decode(text), plain);
  }
}

TEST(Base64Test, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t n : {1u, 2u, 3u, 255u, 256u}) {
    const std::string bytes = all.substr(0, n);
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
    EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes);
  }
  // 512 bytes (the audit sample) encode to 684 characters with no line breaks.
  const std::string sample = all + all;
  const std::string text = base64_encode(sample);
  EXPECT_EQ(text.size(), 684u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(Base64Test, InvalidTextIsRefused) {
  for (const char* bad : {"Zg=", "Zm9v ", "Zm9v    ", " Zm9v", "Zm9v\n\n\n\n", "Zg=a",
                          "Z===", "====", "Zg==Zg==", "Zm9-", "Zm9_"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64_decode(bad));
  }
}

TEST(Base64Test, UrlAlphabetWithoutPadding) {
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  EXPECT_EQ(base64url_encode("f"), "Zg");
  EXPECT_EQ(base64url_decode("-_8"), "\xfb\xff");
  EXPECT_EQ(base64url_decode("Zg"), "f");
  for (const char* bad : {"+_8", "-/8", "Zg==", "Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64url_decode(bad));
  }
}

}  // namespace
}  // namespace velquin
