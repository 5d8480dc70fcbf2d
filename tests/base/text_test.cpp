// Unicode helpers and the %q quoting of messages.
#include "base/text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ks::text {
namespace {

// Checks quoting, trimming, case mapping, normalization and UTF-8 decoding, mostly through tables
// of input and expected bytes. Malformed UTF-8 runs through nearly all the tables, because the
// helpers must accept arbitrary bytes and each has its own rule for them: some keep the bytes,
// some escape them, some replace them with U+FFFD. The lower-casing table serves two tests; the
// quoting table is built on first use. The last test feeds pseudo-random byte mixtures to the
// helpers and checks properties that tie their results together.
struct QuoteCase {
  std::string in;
  std::string quoted;   // Quote
  std::string escaped;  // Escape
};

// The expected columns are mostly raw strings, where a backslash is an ordinary character:
// R"(\x1b)" is four characters of text, while the input "\x1b" is a single byte.
const std::vector<QuoteCase>& quoteCases() {
  static const std::vector<QuoteCase> cases = {
      {"", R"("")", ""},
      {"abc", R"("abc")", "abc"},
      {"a\"b\\c", R"("a\"b\\c")", "a\"b\\c"},
      {"\n\t\x1b", R"("\n\t\x1b")", R"(\n\t\x1b)"},
      {"\a\b\f\r\v", R"("\a\b\f\r\v")", R"(\a\b\f\r\v)"},
      {std::string("\0", 1), R"("\x00")", R"(\x00)"},
      {"\x7f", R"("\x7f")", R"(\x7f)"},
      {"a b", R"("a b")", "a b"},
      {"\u202e", R"("\u202e")", R"(\u202e)"},  // right-to-left override (Cf)
      {"\u200b\ufeff", R"("\u200b\ufeff")", R"(\u200b\ufeff)"},
      {"\u00ad", R"("\u00ad")", R"(\u00ad)"},  // soft hyphen (Cf)
      {"\u00a0", R"("\u00a0")", R"(\u00a0)"},  // no-break space (Zs)
      {"\u3000", R"("\u3000")", R"(\u3000)"},
      {"\u2028\u2029", R"("\u2028\u2029")", R"(\u2028\u2029)"},
      {"\u0085", R"("\u0085")", R"(\u0085)"},
      {"\u0378", R"("\u0378")", R"(\u0378)"},  // unassigned
      {"\ue000", R"("\ue000")", R"(\ue000)"},  // private use
      {"\U0010ffff", R"("\U0010ffff")", R"(\U0010ffff)"},
      {"\U000e0001", R"("\U000e0001")", R"(\U000e0001)"},  // language tag (Cf)
      {"松果匣保險箱", "\"松果匣保險箱\"", "松果匣保險箱"},
      {"😀👍🏽", "\"😀👍🏽\"", "😀👍🏽"},
      {"e\u0301", "\"e\u0301\"", "e\u0301"},  // combining mark stays
      {"\ufffd", "\"\ufffd\"", "\ufffd"},     // a real U+FFFD is printable
      {"\xff", R"("\xff")", R"(\xff)"},
      {"a\xe4\xb8", R"("a\xe4\xb8")", R"(a\xe4\xb8)"},           // cut short
      {"\xc0\xaf", R"("\xc0\xaf")", R"(\xc0\xaf)"},              // overlong "/"
      {"\xed\xa0\x80", R"("\xed\xa0\x80")", R"(\xed\xa0\x80)"},  // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")", R"(\xf4\x90\x80\x80)"},
      {"名\"字\"\n", "\"名\\\"字\\\"\\n\"", "名\"字\"\\n"},
  };
  return cases;
}

TEST(Text, QuoteAndEscape) {
  for (const auto& c : quoteCases()) {
    EXPECT_EQ(Quote(c.in), c.quoted) << Quote(c.in);
    EXPECT_EQ(Escape(c.in), c.escaped) << Quote(c.in);
  }
}

// Among spaces only U+0020 counts as printable here; U+00A0 and U+3000 do not. Values that are not
// characters at all, such as the surrogate 0xD800 or 0x110000, must give false as well.
TEST(Text, IsPrint) {
  const std::vector<std::pair<char32_t, bool>> cases = {
      {U' ', true},        {U'a', true},    {U'~', true},    {U'中', true},     {0x0301, true},
      {0x1F600, true},     {0xFFFD, true},  {0x00A9, true},  {0x0000, false},   {0x001F, false},
      {0x007F, false},     {0x0085, false}, {0x00A0, false}, {0x00AD, false},   {0x200B, false},
      {0x202E, false},     {0x2028, false}, {0x2029, false}, {0x3000, false},   {0xFEFF, false},
      {0xD800, false},     {0xE000, false}, {0x0378, false}, {0x10FFFF, false}, {0x110000, false},
      {0xFFFFFFFF, false},
  };
  for (auto [c, want] : cases) EXPECT_EQ(IsPrint(c), want) << std::hex << static_cast<uint32_t>(c);
}

// Trimming has to work on decoded characters, not on bytes. The no-break space is C2 A0, so
// dropping a bare A0 from the end of "x\xa0" would eat a byte that is no space. Invalid bytes stop
// the trimming and stay.
TEST(Text, TrimSpace) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\u3000帳號\u3000", "帳號"},
      {"\u00a0x\u00a0", "x"},
      {"\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205fx\u3000", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
      {"\ufeffx", "\ufeffx"},
      {"\xff \xff", "\xff \xff"},
      {" \xff ", "\xff"},
      {"x\xa0", "x\xa0"},  // a lone continuation byte is not a no-break space
      {"x\xc2", "x\xc2"},
      {"\x80\u3000", "\x80"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimSpace(in), want) << Quote(in);
}

// Shared by the ToLower and LowersTo tests, so the second text must be exactly the lowered form of
// the first. Lengths in bytes may differ: the Kelvin sign takes three bytes and its lower case "k"
// one. Invalid bytes pass through unchanged.
const std::vector<std::pair<std::string, std::string>> kLowered = {
    {"GitHub ABC", "github abc"},
    {"ÀÉÎÕÜ", "àéîõü"},
    {"ΣΑΣ", "σασ"},  // simple mapping: no final-sigma rule
    {"Ａｂ", "ａｂ"},
    {"\u212a", "k"},  // Kelvin sign
    {"\u1e9e", "ß"},
    {"\u0130", "i"},
    {"中文 123", "中文 123"},
    {"AB\xff\xc3Z", "ab\xff\xc3z"},
    {"", ""},
};

TEST(Text, ToLower) {
  for (const auto& [in, want] : kLowered) EXPECT_EQ(ToLower(in), want) << Quote(in);
}

// LowersTo compares without lower-casing first; it must not take a prefix, a longer text or
// one byte changed anywhere for the lowered form.
TEST(Text, LowersToIsToLowerThenCompare) {
  for (const auto& [in, want] : kLowered) {
    EXPECT_TRUE(LowersTo(in, want)) << Quote(in);
    EXPECT_FALSE(LowersTo(in, want + "x")) << Quote(in);
    // The longer input lowers to want plus "x", so want is now a mere prefix of the lowered form.
    EXPECT_FALSE(LowersTo(in + "X", want)) << Quote(in);
    // An empty text has no shorter prefix. Without this guard size() - 1 would wrap around, substr
    // would return "" again, and the check would fail on a true match.
    if (!want.empty()) {
      EXPECT_FALSE(LowersTo(in, want.substr(0, want.size() - 1))) << Quote(in);
    }
    for (size_t i = 0; i < want.size(); ++i) {
      std::string other = want;
      // Flipping the lowest bit keeps the length and changes one byte, for example "k" (0x6b) to
      // "j" (0x6a), so a comparison that looks at lengths alone cannot pass.
      other[i] = static_cast<char>(other[i] ^ 0x01);
      EXPECT_FALSE(LowersTo(in, other)) << Quote(in) << " byte " << i;
    }
  }
}

TEST(Text, EqualFold) {
  struct Case {
    std::string a, b;
    bool want;
  };
  // Folding pairs single characters, so "ß" matches U+1E9E but not the two letters "ss". An
  // invalid byte equals only the same byte: 0xFF matches neither 0xFE nor a real U+FFFD, although
  // decoding turns it into U+FFFD.
  const std::vector<Case> cases = {
      {"", "", true},
      {"Go", "GO", true},
      {"abc", "abcd", false},
      {"abc", "abd", false},
      {"\u212a", "k", true},  // Kelvin sign folds with k and K
      {"\u212a", "K", true},
      {"ß", "ss", false},
      {"Straße", "STRASSE", false},
      {"ß", "\u1e9e", true},
      {"σ", "ς", true},
      {"Σ", "ς", true},
      {"ΟΔΟΣ", "οδος", true},
      {"ſ", "S", true},
      {"µ", "\u03bc", true},  // micro sign and mu
      {"ǅ", "ǆ", true},
      {"Ⅻ", "ⅻ", true},
      {"\u0130", "i", false},  // Turkish dotted capital I folds only to itself
      {"\u0131", "I", false},
      {"\u0131", "i", false},
      {"帳號", "帳號", true},
      {"\xff", "\xff", true},
      {"\xff", "\xfe", false},
      {"\xff", "\ufffd", false},
  };
  // Both orders are tried because the relation must be symmetric.
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.want) << Quote(c.a) << " " << Quote(c.b);
    EXPECT_EQ(EqualFold(c.b, c.a), c.want) << Quote(c.b) << " " << Quote(c.a);
  }
}

TEST(Text, NFKC) {
  // A run of invalid bytes becomes one U+FFFD, and an embedded NUL does not end the text. The
  // literal "a\xff\xfe" is split before "b" because a hex escape takes in every hex digit that
  // follows, and b is one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"ＡＢＣ１２３", "ABC123"},
      {"e\u0301", "\u00e9"},
      {"\u00e9", "\u00e9"},
      {"ﬁ①㍻", "fi1平成"},
      {"Å", "Å"},  // angstrom sign
      {"密碼", "密碼"},
      {"a\xff\xfe"
       "b",
       "a\ufffd"
       "b"},
      {"\xe4\xb8", "\ufffd"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(NFKC(in), want) << Quote(in);
    // NFKCSecret must give the same bytes as NFKC. The temporary it returns lives until the
    // comparison is done, so the view stays valid.
    EXPECT_EQ(NFKCSecret(in).view(), want) << Quote(in);
  }
  EXPECT_EQ(NFKC("caf\u00e9"), NFKC("cafe\u0301"));
}

TEST(Text, RuneCountAndValidity) {
  struct Case {
    std::string in;
    size_t runes;
    bool valid;
    std::string repaired;
  };
  // Counting and repairing treat bad bytes differently: RuneCount counts each invalid byte,
  // ToValidUTF8 merges neighbours. "\xe4\xb8" therefore counts as 2 but is repaired to a single
  // U+FFFD.
  const std::vector<Case> cases = {
      {"", 0, true, ""},
      {"abc", 3, true, "abc"},
      {"中文字", 3, true, "中文字"},
      {"😀x", 2, true, "😀x"},
      {"a\xff"
       "b",
       3, false,
       "a\ufffd"
       "b"},
      {"\xe4\xb8", 2, false, "\ufffd"},  // a run of invalid bytes gives one U+FFFD
      {"\xed\xa0\x80", 3, false, "\ufffd"},
      {"\xc0\x80", 2, false, "\ufffd"},
      {"\xff"
       "中\xff",
       3, false, "\ufffd中\ufffd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RuneCount(c.in), c.runes) << Quote(c.in);
    EXPECT_EQ(ValidUTF8(c.in), c.valid) << Quote(c.in);
    EXPECT_EQ(ToValidUTF8(c.in), c.repaired) << Quote(c.in);
  }
}

TEST(Text, DecodeRuneIsStrict) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t width;
  };
  // A malformed sequence yields U+FFFD with width 1, so decoding resumes at the very next byte and
  // the letters in "\xe4\x41\x41" are not swallowed. The width is what tells it from a genuine
  // U+FFFD, which takes three bytes.
  const std::vector<Case> cases = {
      {"a", U'a', 1},
      {"\x7f", 0x7F, 1},
      {"\xc2\x80", 0x80, 2},
      {"\xdf\xbf", 0x7FF, 2},
      {"\xe0\xa0\x80", 0x800, 3},
      {"\xef\xbf\xbd", 0xFFFD, 3},
      {"\xf0\x90\x80\x80", 0x10000, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\x80", 0xFFFD, 1},
      {"\xc0\x80", 0xFFFD, 1},          // overlong
      {"\xc1\xbf", 0xFFFD, 1},          // overlong
      {"\xe0\x9f\xbf", 0xFFFD, 1},      // overlong
      {"\xf0\x8f\xbf\xbf", 0xFFFD, 1},  // overlong
      {"\xed\xa0\x80", 0xFFFD, 1},      // surrogate
      {"\xed\xbf\xbf", 0xFFFD, 1},      // surrogate
      {"\xf4\x90\x80\x80", 0xFFFD, 1},  // above U+10FFFF
      {"\xf5\x80\x80\x80", 0xFFFD, 1},
      {"\xff", 0xFFFD, 1},
      {"\xe4\xb8", 0xFFFD, 1},  // cut short
      {"\xf0\x9f\x98", 0xFFFD, 1},
      {"\xe4\x41\x41", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    size_t i = 0;
    EXPECT_EQ(DecodeRune(c.in, i), c.rune) << Quote(c.in);
    EXPECT_EQ(i, c.width) << Quote(c.in);
  }
  std::string s = "ab";
  size_t i = 2;
  EXPECT_EQ(DecodeRune(s, i), 0xFFFDu);
  EXPECT_EQ(i, 2u);
  // An index past the end is pulled back to the size, here from 7 to 2. At the end the index does
  // not move, so a decoding loop must test it against the size itself.
  i = 7;
  EXPECT_EQ(DecodeRune(s, i), 0xFFFDu);
  EXPECT_EQ(i, 2u);
}

TEST(Text, AppendRuneRoundTripsEveryScalarValue) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not scalar values: AppendRune writes U+FFFD for them, as the loop below
    // checks, so they cannot round-trip.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string s;
    AppendRune(s, c);
    size_t i = 0;
    ASSERT_EQ(DecodeRune(s, i), c);
    ASSERT_EQ(i, s.size());
  }
  for (char32_t bad :
       {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    std::string s;
    AppendRune(s, bad);
    EXPECT_EQ(s, "\ufffd");
  }
}

// Arbitrary bytes never break the helpers, and their results keep their promises.
TEST(Text, ArbitraryBytes) {
  // Lone lead and continuation bytes sit next to whole characters, so joined pieces may turn out
  // broken or valid: "\xc2" followed by "\x80" forms U+0080.
  const std::string pool[] = {"a",    " ",    "\"",     "\\",     "\n",   "\x80", "\xbf",   "\xc2",
                              "\xc3", "\xe0", "\xe3",   "\xed",   "\xef", "\xf0", "\xf4",   "\xf5",
                              "\xff", "\x00", "\u3000", "\u0301", "Σ",    "ß",    "\u212a", "ﬁ"};
  // With a fixed seed, mt19937 gives the same numbers on each run, so a failing round can be
  // repeated.
  std::mt19937 rng(12345);
  for (int round = 0; round < 5000; ++round) {
    std::string s;
    const int parts = static_cast<int>(rng() % 9);
    for (int k = 0; k < parts; ++k) s += pool[rng() % std::size(pool)];
    const std::string q = Quote(s);
    ASSERT_TRUE(ValidUTF8(q)) << q;
    ASSERT_TRUE(ValidUTF8(Escape(s))) << q;
    // The cast matters where char is signed: bytes from 0x80 up would be negative and wrongly
    // count as below 0x20.
    for (char ch : Escape(s))
      ASSERT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << q;
    ASSERT_EQ(q.size() >= 2 && q.front() == '"' && q.back() == '"', true);
    ASSERT_TRUE(ValidUTF8(ToValidUTF8(s))) << q;
    ASSERT_TRUE(ValidUTF8(NFKC(s))) << q;
    ASSERT_LE(RuneCount(s), s.size());
    ASSERT_EQ(ValidUTF8(s), ToValidUTF8(s) == s) << q;
    ASSERT_TRUE(EqualFold(s, s)) << q;
    // Holds for the characters in this pool, not for all: U+0130 lowers to "i" but does not fold
    // with it, so adding it to the pool would fail here.
    ASSERT_TRUE(EqualFold(s, ToLower(s))) << q;
    const std::string_view t = TrimSpace(s);
    // The trimmed text must be a contiguous piece of the input, and trimming it a second time must
    // change nothing.
    ASSERT_NE(std::string_view(s).find(t), std::string_view::npos);
    ASSERT_EQ(TrimSpace(t), t);
  }
}

}  // namespace
}  // namespace ks::text
