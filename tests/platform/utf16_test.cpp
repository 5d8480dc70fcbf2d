// UTF-8 <-> UTF-16 conversion at the boundary with the wide system calls. The code units
// are those of the Unicode standard's examples (U+0041, U+00E9, U+4E2D, U+1F600).
#include "platform/utf16.h"

#include <gtest/gtest.h>

namespace ks::platform {
namespace {

TEST(UTF16Test, RoundTripsEveryPlane) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"A", {0x0041}},
      {"\xC3\xA9", {0x00E9}},
      {"\xE4\xB8\xAD", {0x4E2D}},
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"\xEF\xBF\xBF", {0xFFFF}},
      {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
      {std::string("a\0b", 3), {0x61, 0x00, 0x62}},
      {"松果匣 ok", u"松果匣 ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToUTF16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(FromUTF16(c.utf16), c.utf8) << c.utf8;
    EXPECT_EQ(std::u16string(ToUTF16Secret(c.utf8).c_str(), c.utf16.size()), c.utf16);
    EXPECT_EQ(FromUTF16Secret(c.utf16).view(), c.utf8);
  }
}

TEST(UTF16Test, BrokenInputBecomesReplacementCharacters) {
  // Each byte that starts no well-formed UTF-8 sequence is one U+FFFD.
  EXPECT_EQ(ToUTF16("a\x80z"), (std::u16string{0x61, 0xFFFD, 0x7A}));
  EXPECT_EQ(ToUTF16("\xC0\xAF"), (std::u16string{0xFFFD, 0xFFFD}));              // overlong "/"
  EXPECT_EQ(ToUTF16("\xED\xA0\x80"), (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));  // surrogate
  EXPECT_EQ(ToUTF16("\xE4\xB8"), (std::u16string{0xFFFD, 0xFFFD}));              // cut short
  // A surrogate without its partner, at the end, in the middle or reversed.
  EXPECT_EQ(FromUTF16(std::u16string{0xD83D}), "\xEF\xBF\xBD");
  EXPECT_EQ(FromUTF16(std::u16string{0x61, 0xDE00, 0x62}),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(FromUTF16(std::u16string{0xDE00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(FromUTF16(std::u16string{0xD83D, 0x41}),
            "\xEF\xBF\xBD"
            "A");
}

}  // namespace
}  // namespace ks::platform
