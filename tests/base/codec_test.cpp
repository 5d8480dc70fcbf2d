// Base64, Base32 and URL escaping.
#include "base/codec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ks::codec {
namespace {

// Tests the Base64, Base32, URL-escaping and query functions of the codec, mostly by running
// tables of input and expected text through them. B makes bytes from a literal, and the text
// overloads flatten a Result into one string, so that decoded values and error messages fit in the
// same column. Round trips over generated bytes and a run of arbitrary strings cover lengths and
// mixtures that the tables leave out. The tests share no changing state and can run in any order.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A failure reads as "error: " followed by its message, so the tables below pin the exact wording
// and byte offset of each error.
std::string text(const Result<Bytes>& r) {
  return r ? std::string(r->begin(), r->end()) : "error: " + r.error().Text();
}
std::string text(const Result<std::string>& r) { return r ? *r : "error: " + r.error().Text(); }

// One plain text with its three encodings: raw is padded without the "=", and url is raw with "-"
// and "_" in place of "+" and "/".
struct Vector {
  std::string plain, padded, raw, url;
};

// RFC 4648 section 10, with the URL-safe form alongside.
const std::vector<Vector> kB64Vectors = {
    {"", "", "", ""},
    {"f", "Zg==", "Zg", "Zg"},
    {"fo", "Zm8=", "Zm8", "Zm8"},
    {"foo", "Zm9v", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff", "+/8=", "+/8", "-_8"},
    {"\xfb\xef\xbe", "++++", "++++", "----"},
    {"\xff\xff\xff", "////", "////", "____"},
};

TEST(Base64, Vectors) {
  for (const auto& v : kB64Vectors) {
    const Bytes plain = B(v.plain);
    EXPECT_EQ(B64Encode(plain), v.padded);
    EXPECT_EQ(B64EncodeRaw(plain), v.raw);
    EXPECT_EQ(B64URLEncodeRaw(plain), v.url);
    EXPECT_EQ(text(B64Decode(v.padded)), v.plain) << v.padded;
    EXPECT_EQ(text(B64DecodeRaw(v.raw)), v.plain) << v.raw;
    EXPECT_EQ(text(B64URLDecodeRaw(v.url)), v.plain) << v.url;
    // This decoder returns a different container, so the bytes are compared as a string; the
    // assertion stops the test before a failed result is dereferenced.
    auto secret = B64URLDecodeRawSecret(v.url);
    ASSERT_TRUE(secret) << v.url;
    EXPECT_EQ(std::string(secret->begin(), secret->end()), v.plain);
  }
}

TEST(Base64, PaddedDecoding) {
  // Line breaks are skipped but still count in offsets: in "Zm9v\nZ" the incomplete group starts
  // at 5. An incomplete group is reported at its first character, a foreign character at its own
  // place ("Zm 9v" gives 2), and missing padding at the end of the text ("Zg=" gives 3). "Zh=="
  // still decodes to "f" because the low four bits of "h" belong to no byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Zm9v\r\nYmFy\n", "foobar"},
      {"\nZ\rm\n9\nv", "foo"},
      {"Zg=\n=", "f"},
      {"Zg==\r\n", "f"},
      {"\n", ""},
      {"Zh==", "f"},  // non-zero unused bits are accepted
      {"Zm9=", "fo"},
      // Errors name the offset in the text as given.
      {"Zg", "error: illegal base64 data at input byte 0"},
      {"Zm9", "error: illegal base64 data at input byte 0"},
      {"Zm9vYg", "error: illegal base64 data at input byte 4"},
      {"Zm9v\nZ", "error: illegal base64 data at input byte 5"},
      {"Zg=", "error: illegal base64 data at input byte 3"},
      {"Zg=\n", "error: illegal base64 data at input byte 4"},
      {"Z===", "error: illegal base64 data at input byte 1"},
      {"====", "error: illegal base64 data at input byte 0"},
      {"Zg=x", "error: illegal base64 data at input byte 2"},
      {"Zg==Zg==", "error: illegal base64 data at input byte 4"},
      {"Zm8=\nx", "error: illegal base64 data at input byte 5"},
      {"Zm 9v", "error: illegal base64 data at input byte 2"},
      {"Zm9v-_8=", "error: illegal base64 data at input byte 4"},
      {"Zm9v\xff", "error: illegal base64 data at input byte 4"},
      {std::string("Zm9v\0\0\0\0", 8), "error: illegal base64 data at input byte 4"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(text(B64Decode(in)), want) << in;
}

TEST(Base64, UnpaddedDecoding) {
  // Without padding "=" is just an illegal character, so "Zg==" fails at 2. A single leftover
  // character carries six bits, too few for a byte, and is refused at the start of its group.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Zm9vYg", "foob"},
      {"Zm9v\nYmE\r\n", "fooba"},
      {"Zh", "f"},
      {"Zg==", "error: illegal base64 data at input byte 2"},
      {"Zm8=", "error: illegal base64 data at input byte 3"},
      {"Z", "error: illegal base64 data at input byte 0"},
      {"Zm9vY", "error: illegal base64 data at input byte 4"},
      {"-_8", "error: illegal base64 data at input byte 0"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(text(B64DecodeRaw(in)), want) << in;

  // The two alphabets exclude each other: "+" and "/" fail here just as "-" fails in the standard
  // form above.
  const std::vector<std::pair<std::string, std::string>> urlCases = {
      {"-_8", "\xfb\xff"},
      {"+/8", "error: illegal base64 data at input byte 0"},
      {"ab/c", "error: illegal base64 data at input byte 2"},
      {"-_8=", "error: illegal base64 data at input byte 3"},
      {"Zm9vY", "error: illegal base64 data at input byte 4"},
  };
  for (const auto& [in, want] : urlCases) EXPECT_EQ(text(B64URLDecodeRaw(in)), want) << in;

  // The secret variant must report the same message and offset as the plain one.
  auto bad = B64URLDecodeRawSecret("abc=");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "illegal base64 data at input byte 3");
}

TEST(Base64, SessionKeyRoundTrip) {
  Bytes key(32);
  // The cast wraps modulo 256, so the bytes run F8, FF, 06 and onwards, mixing high and low
  // values.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xF8 + i * 7);
  const std::string value = B64URLEncodeRaw(key);
  // Thirty bytes make 40 characters and the remaining two make 3, hence 43 without padding.
  EXPECT_EQ(value.size(), 43u);
  EXPECT_EQ(
      value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  auto back = B64URLDecodeRawSecret(value);
  ASSERT_TRUE(back);
  EXPECT_EQ(Bytes(back->begin(), back->end()), key);
  EXPECT_EQ(*B64URLDecodeRaw(value), key);
}

TEST(Base64, RoundTripsEveryLength) {
  // The seed is fixed and the engine's output is set by the C++ standard, so a failing length
  // fails again on the next run.
  std::mt19937 rng(7);
  // Lengths from 0 to 69 meet each remainder modulo 3, and so each form of the final group, many
  // times over.
  for (size_t n = 0; n < 70; ++n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    EXPECT_EQ(*B64Decode(B64Encode(b)), b);
    EXPECT_EQ(*B64DecodeRaw(B64EncodeRaw(b)), b);
    EXPECT_EQ(*B64URLDecodeRaw(B64URLEncodeRaw(b)), b);
  }
}

// RFC 4648 section 10.
TEST(Base32, Vectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "MY======"},
      {"fo", "MZXQ===="},
      {"foo", "MZXW6==="},
      {"foob", "MZXW6YQ="},
      {"fooba", "MZXW6YTB"},
      {"foobar", "MZXW6YTBOI======"},
  };
  for (const auto& [plain, padded] : cases) {
    // With no "=" in the text, find gives npos and substr keeps the whole of it, as for
    // "MZXW6YTB".
    std::string raw = padded.substr(0, padded.find('='));
    EXPECT_EQ(B32Encode(B(plain)), padded);
    EXPECT_EQ(B32Encode(B(plain), false), raw);
    EXPECT_EQ(text(B32Decode(padded)), plain) << padded;
    EXPECT_EQ(text(B32Decode(raw, false)), plain) << raw;
  }
}

TEST(Base32, Decoding) {
  // With padding, the final group must hold 2, 4, 5 or 7 characters before its "=": one, three or
  // six are refused at the first "=", as in "MZX=====" at 3. Nothing may follow the padding, not
  // even another valid group. Lower case is refused too, so a caller such as DecodeSecret has to
  // upper-case for itself.
  const std::vector<std::pair<std::string, std::string>> padded = {
      {"MZ\r\nXW6===\n", "foo"},
      {"MZ", "error: illegal base32 data at input byte 0"},
      {"MZXW6YTBMY", "error: illegal base32 data at input byte 8"},
      {"MY=====", "error: illegal base32 data at input byte 7"},
      {"MY=====A", "error: illegal base32 data at input byte 6"},
      {"M=======", "error: illegal base32 data at input byte 1"},
      {"MZX=====", "error: illegal base32 data at input byte 3"},
      {"MZXW6Y==", "error: illegal base32 data at input byte 6"},
      {"MY======M", "error: illegal base32 data at input byte 8"},  // text after the padding
      {"MY======MY======", "error: illegal base32 data at input byte 2"},
      {"MZXW6YQ=MY======", "error: illegal base32 data at input byte 7"},
      {"my======", "error: illegal base32 data at input byte 0"},
      {"MZXW1===", "error: illegal base32 data at input byte 4"},
  };
  for (const auto& [in, want] : padded) EXPECT_EQ(text(B32Decode(in)), want) << in;

  // Unpadded decoding is more lenient: leftovers that make no legal group vanish without an error.
  // "MZXW6YTBOIM" has eight characters and then three, and all three are dropped, although "OI"
  // alone would give the "r" of "foobar". For "MB" the values 12 and 1 give the byte 96, a
  // backquote, and the last two bits are ignored. DecodeSecret packs its groups by the same rule.
  const std::vector<std::pair<std::string, std::string>> raw = {
      {"MZXW6YQ", "foob"},
      {"MZXW\n6YQ\r\n", "foob"},
      {"MZ", "f"},
      {"MZXW6YTBM", "fooba"},  // a final group of 1, 3 or 6 characters gives no byte
      {"MZX", ""},
      {"MZXW6Y", ""},
      {"MZXW6YTBOI", "foobar"},
      {"MZXW6YTBOIM", "fooba"},
      {"MB", "`"},  // unused low bits are not checked
      {"MY======", "error: illegal base32 data at input byte 2"},
      {"MZ\nX8", "error: illegal base32 data at input byte 4"},
      {"mzxw6", "error: illegal base32 data at input byte 0"},
      {"MZXW 6", "error: illegal base32 data at input byte 4"},
  };
  for (const auto& [in, want] : raw) EXPECT_EQ(text(B32Decode(in, false)), want) << in;
}

TEST(Base32, RoundTripsEveryLength) {
  std::mt19937 rng(9);
  // Lengths from 0 to 49 cover each remainder modulo 5, with padding and without.
  for (size_t n = 0; n < 50; ++n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    EXPECT_EQ(*B32Decode(B32Encode(b)), b);
    EXPECT_EQ(*B32Decode(B32Encode(b, false), false), b);
  }
}

TEST(Codecs, ArbitraryTextNeverBreaksDecoders) {
  // An array rather than a string pointer, so that sizeof counts the zero byte in the middle; the
  // "- 1" below leaves out just the terminator.
  const char pool[] = "AZaz09+/-_=\r\n \x00\xff";
  std::mt19937 rng(3);
  for (int round = 0; round < 5000; ++round) {
    std::string s;
    const size_t n = rng() % 14;
    for (size_t k = 0; k < n; ++k) s.push_back(pool[rng() % (sizeof pool - 1)]);
    // Either outcome is fine for such input. What is checked is that a success never yields more
    // bytes than it had characters; the calls after this loop only have to return.
    for (const auto& r :
         {B64Decode(s), B64DecodeRaw(s), B64URLDecodeRaw(s), B32Decode(s), B32Decode(s, false)}) {
      if (r) {
        ASSERT_LE(r->size(), s.size());
      }
    }
    (void)B64URLDecodeRawSecret(s);
    (void)PathUnescape(s);
    (void)QueryUnescape(s);
    (void)ParseQuery(s);
  }
}

TEST(URLEscaping, Escape) {
  struct Case {
    std::string in, path, query;
  };
  // A path segment keeps "$&+:=@" as they are and writes a space as "%20"; a query escapes all six
  // and writes the space as "+". A "/" is escaped in both, so a label containing one stays a
  // single segment. Bytes outside ASCII are escaped one at a time, which makes three escapes of
  // "中".
  const std::vector<Case> cases = {
      {"", "", ""},
      {"AZaz09-_.~", "AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a%20b", "a+b"},
      {"a/b", "a%2Fb", "a%2Fb"},
      {"$&+,/:;=?@", "$&+%2C%2F:%3B=%3F@", "%24%26%2B%2C%2F%3A%3B%3D%3F%40"},
      {"#%\"<>[]", "%23%25%22%3C%3E%5B%5D", "%23%25%22%3C%3E%5B%5D"},
      {"GitHub:me@example.com", "GitHub:me@example.com", "GitHub%3Ame%40example.com"},
      {"中", "%E4%B8%AD", "%E4%B8%AD"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF", "%00%7F%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    // Each form is undone by its own decoder; the two are not interchangeable, since "+" means a
    // space only in a query.
    EXPECT_EQ(text(PathUnescape(c.path)), c.in);
    EXPECT_EQ(text(QueryUnescape(c.query)), c.in);
  }
}

TEST(URLEscaping, Unescape) {
  struct Case {
    std::string in, path, query;
  };
  // Hex digits are read in either case. An error quotes at most three characters starting at the
  // "%", so "ab%4g12" names "%4g" and a "%" at the very end stands alone, with unprintable bytes
  // shown escaped.
  const std::vector<Case> cases = {
      {"a%2Fb", "a/b", "a/b"},
      {"a%2fb", "a/b", "a/b"},
      {"%20", " ", " "},
      {"a+b", "a+b", "a b"},
      {"%2B+", "++", "+ "},
      {"%E4%B8%ad", "中", "中"},
      {"%zz", R"(error: invalid URL escape "%zz")", R"(error: invalid URL escape "%zz")"},
      {"%", R"(error: invalid URL escape "%")", R"(error: invalid URL escape "%")"},
      {"%4", R"(error: invalid URL escape "%4")", R"(error: invalid URL escape "%4")"},
      {"ab%4g12", R"(error: invalid URL escape "%4g")", R"(error: invalid URL escape "%4g")"},
      {"%41%", R"(error: invalid URL escape "%")", R"(error: invalid URL escape "%")"},
      {"%\xff\n", R"(error: invalid URL escape "%\xff\n")",
       R"(error: invalid URL escape "%\xff\n")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(PathUnescape(c.in)), c.path) << c.in;
    EXPECT_EQ(text(QueryUnescape(c.in)), c.query) << c.in;
  }
}

using Values = std::map<std::string, std::vector<std::string>>;

TEST(Query, Parse) {
  struct Case {
    std::string in;
    Values values;
    std::string err;
  };
  // Values of a repeated key keep their order. Empty pairs are skipped, a name without "=" gets an
  // empty value, and only the first "=" divides, so "c==" holds "=". A pair with a bad escape or a
  // semicolon is dropped whole while parsing goes on, which is why "b" survives "a=%zz&b=2".
  const std::vector<Case> cases = {
      {"", {}, ""},
      {"a=1&b=2&a=3", {{"a", {"1", "3"}}, {"b", {"2"}}}, ""},
      {"&&a&=x&b=&c==", {{"a", {""}}, {"", {"x"}}, {"b", {""}}, {"c", {"="}}}, ""},
      {"x+y=1%202+3&z=%2B", {{"x y", {"1 2 3"}}, {"z", {"+"}}}, ""},
      {"a=1;b=2&c=3", {{"c", {"3"}}}, "invalid semicolon separator in query"},
      {"a=%zz&b=2", {{"b", {"2"}}}, R"(invalid URL escape "%zz")"},
      {"%zz=1&b=2", {{"b", {"2"}}}, R"(invalid URL escape "%zz")"},
      {"a=%zz&b;c&d=%", {}, R"(invalid URL escape "%zz")"},  // the first error is kept
      {"secret=JBSW&issuer=ACME%20Co", {{"issuer", {"ACME Co"}}, {"secret", {"JBSW"}}}, ""},
  };
  for (const auto& c : cases) {
    Query q = ParseQuery(c.in);
    EXPECT_EQ(q.values, c.values) << c.in;
    // The error sits beside the values rather than replacing them, so both are checked for each
    // case.
    EXPECT_EQ(q.firstError, c.err) << c.in;
  }
  // Get returns the first value, and an empty string both for an empty value and for an absent
  // key; only Has tells these apart.
  Query q = ParseQuery("a=1&a=2&e=");
  EXPECT_EQ(q.Get("a"), "1");
  EXPECT_EQ(q.Get("e"), "");
  EXPECT_TRUE(q.Has("e"));
  EXPECT_EQ(q.Get("missing"), "");
  EXPECT_FALSE(q.Has("missing"));
}

TEST(Query, Encode) {
  // Keys come out in byte order, which puts "帳號" after the ASCII names, while the two issuer
  // values stay in the order given.
  const Values values = {
      {"secret", {"JBSWY3DP"}}, {"issuer", {"ACME Co", "a&b=c"}}, {"empty", {}},
      {"帳號", {"+/"}},         {"algorithm", {"SHA1"}},
  };
  EXPECT_EQ(
      EncodeQuery(values),
      "algorithm=SHA1&issuer=ACME+Co&issuer=a%26b%3Dc&secret=JBSWY3DP&%E5%B8%B3%E8%99%9F=%2B%2F");
  EXPECT_EQ(EncodeQuery({}), "");
  Values back = values;
  // A key with an empty list writes no pair, so it cannot return from parsing and is removed
  // before the comparison.
  back.erase("empty");
  EXPECT_EQ(ParseQuery(EncodeQuery(values)).values, back);
}

}  // namespace
}  // namespace ks::codec
