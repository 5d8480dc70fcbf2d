// Text-building helpers and strict integer parsing.
#include "base/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace ks {
namespace {

// Pins the exact results of Cat, Join, Split, ParseInt and ZeroPad against literal values. The
// tests share no state and can run in any order. Cases sit mostly at the edges: empty input, the
// ends of the 64-bit range, and text that merely resembles a number.
TEST(Strings, Cat) {
  EXPECT_EQ(Cat(), "");
  EXPECT_EQ(Cat("a", 1, std::string("b"), 'c', std::string_view("d")), "a1bcd");
  EXPECT_EQ(Cat(int64_t{-5}, ' ', std::numeric_limits<int64_t>::min()), "-5 -9223372036854775808");
  // A uint8_t is written as a number, not as the character with that code, so 7 lands as the digit
  // after 18446744073709551615.
  EXPECT_EQ(Cat(std::numeric_limits<uint64_t>::max(), uint8_t{7}), "184467440737095516157");
  EXPECT_EQ(Cat("第", 3, "項"), "第3項");
}

TEST(Strings, JoinAndSplit) {
  EXPECT_EQ(Join({}, ", "), "");
  EXPECT_EQ(Join({"a"}, ", "), "a");
  EXPECT_EQ(Join({"a", "", "b"}, ", "), "a, , b");

  using V = std::vector<std::string_view>;
  // The number of pieces is one more than the separators found: none in the empty text gives one
  // empty piece, three commas in "a,,b," give four.
  EXPECT_EQ(Split("", ","), V{""});
  EXPECT_EQ(Split("a", ","), V{"a"});
  EXPECT_EQ(Split("a,,b,", ","), (V{"a", "", "b", ""}));
  EXPECT_EQ(Split(",a", ","), (V{"", "a"}));
  EXPECT_EQ(Split("a::b:c", "::"), (V{"a", "b:c"}));
  EXPECT_EQ(Split("abc", ""), V{"abc"});
}

TEST(Strings, ParseInt) {
  struct Case {
    std::string in;
    std::optional<int64_t> plain;     // allowPlus false
    std::optional<int64_t> withPlus;  // allowPlus true
  };
  const auto none = std::nullopt;
  const std::vector<Case> cases = {
      {"0", 0, 0},
      {"-0", 0, 0},
      {"007", 7, 7},
      {"123", 123, 123},
      {"-42", -42, -42},
      {"+5", none, 5},
      {"+0", none, 0},
      {"9223372036854775807", INT64_MAX, INT64_MAX},
      {"-9223372036854775808", INT64_MIN, INT64_MIN},
      {"9223372036854775808", none, none},
      {"-9223372036854775809", none, none},
      {"99999999999999999999999", none, none},
      {"", none, none},
      {"-", none, none},
      {"+", none, none},
      {"+-5", none, none},
      {"-+5", none, none},
      {"--5", none, none},
      {"++5", none, none},
      {"12a", none, none},
      {" 1", none, none},
      {"1 ", none, none},
      {"1\n", none, none},
      {"0x10", none, none},
      {"1e3", none, none},
      {"1.0", none, none},
      {"\xd9\xa1", none, none},  // Arabic-Indic digit one
      {"１", none, none},        // full-width digit one
      {std::string("1\0", 2), none, none},
  };
  for (const auto& c : cases) {
    // allowPlus lets in one leading plus and nothing else: the two columns differ just for "+5"
    // and "+0".
    EXPECT_EQ(ParseInt(c.in), c.plain) << c.in;
    EXPECT_EQ(ParseInt(c.in, true), c.withPlus) << c.in;
  }
}

TEST(Strings, ZeroPad) {
  EXPECT_EQ(ZeroPad(42, 6), "000042");
  EXPECT_EQ(ZeroPad(0, 6), "000000");
  EXPECT_EQ(ZeroPad(1234567, 6), "1234567");  // never cut
  EXPECT_EQ(ZeroPad(5, 0), "5");
  EXPECT_EQ(ZeroPad(5, -3), "5");
  EXPECT_EQ(ZeroPad(INT64_MAX, 1), "9223372036854775807");
  // INT64_MIN has no positive counterpart in int64_t, so its digits cannot be had by simply
  // negating the value.
  EXPECT_EQ(ZeroPad(INT64_MIN, 1), "-9223372036854775808");
}

}  // namespace
}  // namespace ks
