#include "services/dotenv.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "env_guard.h"
#include "test_util.h"

namespace velquin {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct ParseCase {
  const char* name;
  std::string text;
  Pairs expected;
};

class DotenvParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DotenvParse, ReadsNameValueLines) {
  EXPECT_EQ(analizar_dotenv(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DotenvParse,
    ::testing::Values(
        ParseCase{"plain", "A=1\nB=two\n", {{"A", "1"}, {"B", "two"}}},
        ParseCase{"crlf_and_spaces", "  A = 1 \r\nB=\t x y \r\n", {{"A", "1"}, {"B", "x y"}}},
        ParseCase{"comments_and_blank",
                  "# c\n\n  # indented\nA=1 # trailing\nB=a#b\n",
                  {{"A", "1"}, {"B", "a#b"}}},
        ParseCase{"export_prefix", "export A=1\n", {{"A", "1"}}},
        ParseCase{"double_quotes",
                  "A=\"x # y\"\nB=\"l1\\nl2 \\\"q\\\"\" tail\n",
                  {{"A", "x # y"}, {"B", "l1\nl2 \"q\""}}},
        ParseCase{"single_quotes_literal", "A='a\\nb \"c\"'\n", {{"A", "a\\nb \"c\""}}},
        ParseCase{"url_with_equals",
                  "SUPABASE_URL=https://x.example/a?b=c\n",
                  {{"SUPABASE_URL", "https://x.example/a?b=c"}}},
        ParseCase{"empty_value", "A=\nB=''\n", {{"A", ""}, {"B", ""}}},
        ParseCase{
            "bad_lines_skipped", "no equals\n1A=x\nA-B=x\n=x\nC=\"open\nD=ok\n", {{"D", "ok"}}},
        ParseCase{"bom_and_no_final_newline",
                  "\xEF\xBB\xBF"
                  "A=1\nB=2",
                  {{"A", "1"}, {"B", "2"}}},
        ParseCase{"duplicates_kept_in_order", "A=1\nA=2\n", {{"A", "1"}, {"A", "2"}}}),
    [](const auto& info) { return std::string(info.param.name); });

class DotenvLoad : public ::testing::Test {
 protected:
  void SetUp() override { env_.unset("VQ_DOTENV_A").unset("VQ_DOTENV_B").unset("VQ_DOTENV_C"); }
  test::TempDir dir_;
  test::ScopedChdir cd_{dir_.path()};
  test::EnvGuard env_;
};

TEST_F(DotenvLoad, MissingFileIsNotAnError) {
  EXPECT_EQ(cargar_dotenv(".env"), 0);
  EXPECT_EQ(cargar_dotenv(dir_.file("nope/.env")), 0);
}

TEST_F(DotenvLoad, FillsTheEnvironmentButAVariableAlreadySetWins) {
  env_.set("VQ_DOTENV_A", "from-env");
  env_.set("VQ_DOTENV_C", "");  // set, even if empty
  test::write_file(".env",
                   "VQ_DOTENV_A=from-file\nVQ_DOTENV_B=b1\nVQ_DOTENV_B=b2\nVQ_DOTENV_C=c\n");

  EXPECT_EQ(cargar_dotenv(), 1);
  EXPECT_STREQ(std::getenv("VQ_DOTENV_A"), "from-env");
  EXPECT_STREQ(std::getenv("VQ_DOTENV_B"), "b2");  // within the file, the later line wins
  EXPECT_STREQ(std::getenv("VQ_DOTENV_C"), "");
}

}  // namespace
}  // namespace velquin
