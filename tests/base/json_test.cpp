// The JSON reader and writer: escaping, number texts, layout, repeated keys, repair of
// invalid UTF-8, the nesting limit and the typed field readers.
#include "base/json.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "base/strings.h"

namespace ks::json {
namespace {

// Pins down the exact behaviour of the JSON writer, the reader and the typed field readers, down
// to spaces, escapes and error texts. Many tests walk a table of inputs and expected results.
// Parsed values are often checked by encoding them again; Encode sorts keys, so tests about input
// order look at Members instead. The JsonFields tests share one sample record, and the last tests
// cover the limit on the number of values in a document.
const std::string kFFFD = "\xEF\xBF\xBD";

// Uses EXPECT because ASSERT macros need a function that returns void. After a failure the caller
// goes on with a null value, so further checks may fail as a consequence of the first.
Value mustParse(std::string_view text) {
  Result<Value> v = Parse(text);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().Text());
  return v ? std::move(*v) : Value();
}

// The depth counts containers, the empty innermost one included: nested(2) is "[[]]".
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// ---------------------------------------------------------------------------------------
// Writer

TEST(JsonQuote, EscapesTable) {
  struct Case {
    std::string in;
    std::string want;
  };
  // "/" and 0x7f stay as they are, while "<", ">" and "&" are escaped. U+2027 and U+202A are the
  // neighbours of the escaped U+2028 and U+2029 and must pass through unchanged. Some literals are
  // split, as in "a\xff" "b", because a hex escape swallows every hex digit after it and would
  // take the "b" too.
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"", R"("")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\x01\x1f\x0b\x1b", R"("\u0001\u001f\u000b\u001b")"},
      {"\x7f", "\"\x7f\""},
      {"x\u2028y\u2029z", R"("x\u2028y\u2029z")"},
      {"é中😀\u2027\u202a", "\"é中😀\u2027\u202a\""},
      {kFFFD, "\"" + kFFFD + "\""},  // a well-formed U+FFFD stays as it is
      // Each byte that starts no well-formed sequence becomes one \ufffd.
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"a\xe2\x82"
       "b",
       R"("a\ufffd\ufffdb")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // an encoded surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xe2\x80", R"("\ufffd\ufffd")"},                      // cut-off U+2028
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << c.in;
  }
}

// Long plain runs are skipped a word at a time: each special byte is still caught wherever it
// falls in or across a word.
TEST(JsonQuote, EscapesAtEveryPlaceOfALongRun) {
  // 0x7f, the space and "é" map to themselves: they check that the fast skip does not escape too
  // much.
  const std::pair<std::string, std::string> escapes[] = {
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"<", R"(\u003c)"},
      {">", R"(\u003e)"},
      {"&", R"(\u0026)"},
      {std::string(1, '\0'), R"(\u0000)"},
      {"\x1f", R"(\u001f)"},
      {"\n", R"(\n)"},
      {"\x7f", "\x7f"},
      {" ", " "},
      {"é", "é"},
      {"\xff", R"(\ufffd)"},
      {"\u2028", R"(\u2028)"},
  };
  // With eight-byte words, the starts 0 to 24 put the special text at every offset within a word,
  // with plain text before it, after it or both.
  constexpr size_t kRun = 24;
  for (const auto& [in, esc] : escapes) {
    for (size_t k = 0; k <= kRun; ++k) {
      // Different letters on the two sides make a lost, doubled or misplaced filler byte visible
      // in the comparison.
      const std::string before(k, 'A'), after(kRun - k, 'b');
      EXPECT_EQ(Quote(before + in + after), "\"" + before + esc + after + "\"") << k << " " << esc;
    }
  }
}

TEST(JsonQuote, ValidTextReadsBack) {
  // Only valid UTF-8 can make this round trip, since Quote replaces invalid bytes. The explicit
  // length of the last text keeps its leading NUL, which would otherwise end the string at once.
  const std::string texts[] = {"", "a\"\\<>&\n\x01\x7f", "é中😀\u2028", std::string("\0x", 2)};
  for (const std::string& s : texts) {
    Value v = mustParse(Quote(s));
    ASSERT_TRUE(v.IsString());
    EXPECT_EQ(v.AsString(), s);
  }
}

TEST(JsonNumber, FormatTable) {
  struct Case {
    double in;
    const char* want;
  };
  // Plain notation runs from 1e-6 up to just below 1e21, with an exponent outside that range, and
  // the rows on both sides pin the borders. Digits are the shortest that read back as the same
  // double, filled with zeros: 123456789012345678e3 keeps 17 digits and gets four zeros. The last
  // row is 2^53 + 1, which no double holds, so the literal itself is already 9007199254740992.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {22, "22"},
      {100, "100"},
      {2.5, "2.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {123456789012345678e3, "123456789012345680000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {123e-9, "1.23e-7"},
      {123456789.125, "123456789.125"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-2.5e300, "-2.5e+300"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatNumber(c.in), c.want) << c.want;
  }
}

TEST(JsonNumber, NonFiniteWritesNull) {
  EXPECT_EQ(FormatNumber(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(FormatNumber(std::numeric_limits<double>::infinity()), "null");
  std::string out;
  Writer w(out, false);
  w.BeginArray();
  w.Number(-std::numeric_limits<double>::infinity());
  w.Number(0.5);
  // Int has to print the lowest int64 digit for digit; a detour through double formatting would
  // round its last digits.
  w.Int(std::numeric_limits<int64_t>::min());
  w.EndArray();
  EXPECT_EQ(out, "[null,0.5,-9223372036854775808]");
}

Value sampleRecord() {
  // The keys are deliberately out of order, so the layout tests also prove the sorting. Empty and
  // filled containers appear both as members and as array items, because the writer lays them out
  // differently.
  return Value::Object({
      {"e", Value::Object({{"x", Value::Object({{"y", Value::String("z")}})}})},
      {"b", Value::Array({Value::Int(1), Value::Number(2.5)})},
      {"a", Value::Int(1)},
      {"d", Value::Array()},
      {"c", Value::Object()},
      {"f", Value::Array({Value::Object({{"n", Value()}}), Value::Object(), Value::Bool(false)})},
  });
}

TEST(JsonWriter, IndentedLayoutIsExact) {
  // Two spaces per level, empty containers closed on the same line, and no line feed after the
  // last brace.
  EXPECT_EQ(Encode(sampleRecord(), true),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    1,\n"
            "    2.5\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": [],\n"
            "  \"e\": {\n"
            "    \"x\": {\n"
            "      \"y\": \"z\"\n"
            "    }\n"
            "  },\n"
            "  \"f\": [\n"
            "    {\n"
            "      \"n\": null\n"
            "    },\n"
            "    {},\n"
            "    false\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, CompactLayoutIsExact) {
  EXPECT_EQ(Encode(sampleRecord()),
            R"({"a":1,"b":[1,2.5],"c":{},"d":[],"e":{"x":{"y":"z"}},"f":[{"n":null},{},false]})");
}

TEST(JsonWriter, TopLevelScalarsAndEmptyContainers) {
  EXPECT_EQ(Encode(Value::Object(), true), "{}");
  EXPECT_EQ(Encode(Value::Array(), true), "[]");
  EXPECT_EQ(Encode(Value(), true), "null");
  EXPECT_EQ(Encode(Value::String("<x>"), true), R"("\u003cx\u003e")");
  EXPECT_EQ(Encode(Value::Array({Value::Array({Value::Array()})}), true), "[\n  [\n    []\n  ]\n]");
}

TEST(JsonWriter, KeysSortInByteOrderOrKeepTheirOrder) {
  Value v = Value::Object({{"é", Value::Int(1)},
                           {"a", Value::Int(2)},
                           {"\x7f", Value::Int(3)},
                           {"Z", Value::Int(4)},
                           {"aa", Value::Int(5)},
                           {"<", Value::Int(6)}});
  // The raw key bytes decide: "<" is 0x3c, before "Z" at 0x5a. Sorting the escaped text would put
  // it after "Z", because its backslash is 0x5c. "é" starts with 0xc3 and so comes last.
  EXPECT_EQ(Encode(v), "{\"\\u003c\":6,\"Z\":4,\"a\":2,\"aa\":5,\"\x7f\":3,\"é\":1}");
  std::string out;
  Writer(out, false).Write(v, /*sortKeys=*/false);
  EXPECT_EQ(out, "{\"é\":1,\"a\":2,\"\x7f\":3,\"Z\":4,\"aa\":5,\"\\u003c\":6}");
}

TEST(JsonWriter, DirectCallsMatchValueLayout) {
  Result<Time> t = ParseRFC3339("2025-01-02T03:04:05.5+08:00");
  ASSERT_TRUE(t.has_value());
  std::string out;
  // Driven by hand, the writer emits keys in the order of the calls, so "name" stays before "list"
  // and "at". The caller has to pair each Key with one value and each Begin with its End.
  Writer w(out, true);
  w.BeginObject();
  w.Key("name");
  w.String("a&b");
  w.Key("list");
  w.BeginArray();
  w.Bool(true);
  w.Null();
  w.BeginObject();
  w.EndObject();
  w.EndArray();
  w.Key("at");
  w.Time(*t);
  w.Key("zero");
  // A default Time is written as the first instant of year 1, not as null or an empty string.
  w.Time(Time{});
  w.Key("n");
  w.Int(-7);
  w.EndObject();
  EXPECT_EQ(out,
            "{\n"
            "  \"name\": \"a\\u0026b\",\n"
            "  \"list\": [\n"
            "    true,\n"
            "    null,\n"
            "    {}\n"
            "  ],\n"
            "  \"at\": \"2025-01-02T03:04:05.5+08:00\",\n"
            "  \"zero\": \"0001-01-01T00:00:00Z\",\n"
            "  \"n\": -7\n"
            "}");
}

// ---------------------------------------------------------------------------------------
// Reader

TEST(JsonParse, ReadsAndRewritesDocument) {
  // White space around the document is allowed. 1.0 and 1e2 are read as doubles, yet come back as
  // 1 and 100, because the writer drops the original spelling; -0.0 keeps its sign.
  Value v = mustParse(
      " \n{\"s\":\"a\\u00e9\\n\\\"\",\"n\":[1,-2,1.0,1e2,1.5,-0.0,true,false,null],"
      "\"o\":{\"k\":{}},\"u\":\"\\ud83d\\ude00\"}\t ");
  EXPECT_EQ(Encode(v),
            R"({"n":[1,-2,1,100,1.5,-0,true,false,null],"o":{"k":{}},"s":"aé\n\"","u":"😀"})");
  EXPECT_EQ(v.Members()[0].first, "s");  // input order kept
}

TEST(JsonParse, LastOfRepeatedKeysWinsInPlace) {
  Value v = mustParse(R"({"a":1,"b":2,"a":{"x":3}})");
  ASSERT_EQ(v.Members().size(), 2u);
  // The repeated key keeps the place of its first appearance and takes the value of its last, so
  // "a" still stands before "b".
  EXPECT_EQ(v.Members()[0].first, "a");
  EXPECT_EQ(Encode(v.Members()[0].second), R"({"x":3})");
  EXPECT_EQ(v.Members()[1].first, "b");

  // A large object takes the indexed path.
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += Cat("\"k", i, "\":", i, ",");
  // 42 entries with 40 distinct keys. The repeats hit a key in the middle and the last one, and
  // the new values differ in kind from the old, so a stale value cannot pass unnoticed.
  text += "\"k5\":\"last\",\"k39\":null}";
  Value big = mustParse(text);
  ASSERT_EQ(big.Members().size(), 40u);
  EXPECT_EQ(big.Members()[5].first, "k5");
  EXPECT_EQ(big.Members()[5].second.AsString(), "last");
  EXPECT_TRUE(big.Members()[39].second.IsNull());
  EXPECT_EQ(big.Find("k6")->AsInt(), 6);
}

TEST(JsonParse, NumbersKeepIntegersExactly) {
  struct Case {
    const char* text;
    bool isInt;
    int64_t i;
    double d;
  };
  // The int64 limits stay integers, and one step beyond either limit turns into a double. A
  // fraction or an exponent makes a double even for a whole value such as 1.0. The i column is
  // read only where isInt is true. -1e-400 underflows to zero and is accepted; the comparison
  // treats -0.0 and 0.0 as equal, so the sign is not checked.
  const Case cases[] = {
      {"0", true, 0, 0},
      {"123", true, 123, 123},
      {"-9223372036854775808", true, std::numeric_limits<int64_t>::min(), -9223372036854775808.0},
      {"9223372036854775807", true, std::numeric_limits<int64_t>::max(), 9223372036854775807.0},
      {"9223372036854775808", false, 0, 9223372036854775808.0},
      {"18446744073709551616", false, 0, 18446744073709551616.0},
      {"-9223372036854775809", false, 0, -9223372036854775809.0},
      {"-100000000000000000000000", false, 0, -1e23},
      {"1.0", false, 0, 1.0},
      {"1e2", false, 0, 100},
      {"1.5", false, 0, 1.5},
      {"-1e-400", false, 0, -0.0},
  };
  for (const Case& c : cases) {
    Value v = mustParse(c.text);
    ASSERT_TRUE(v.IsNumber()) << c.text;
    EXPECT_EQ(v.IsInt(), c.isInt) << c.text;
    if (c.isInt) {
      EXPECT_EQ(v.AsInt(), c.i) << c.text;
    }
    EXPECT_EQ(v.AsNumber(), c.d) << c.text;
  }
  // 2^64 needs only the digits 18446744073709552 to read back as the same double; the rest is
  // filled with zeros.
  EXPECT_EQ(Encode(mustParse("[18446744073709551616,-1e23]")), "[18446744073709552000,-1e+23]");
}

TEST(JsonParse, InvalidUTF8ReadsAsReplacement) {
  // Keys are repaired just as values are. One replacement is made per bad byte, so the cut-off
  // two-byte sequence gives two and the encoded surrogate three, while a genuine U+FFFD stays
  // single.
  Value v = mustParse(
      "{\"k\xff\":\"a\xff"
      "b\xe2\x82"
      "c\xed\xa0\x80\",\"ok\":\"\xef\xbf\xbd\"}");
  ASSERT_EQ(v.Members().size(), 2u);
  EXPECT_EQ(v.Members()[0].first, "k" + kFFFD);
  EXPECT_EQ(v.Members()[0].second.AsString(),
            "a" + kFFFD + "b" + kFFFD + kFFFD + "c" + kFFFD + kFFFD + kFFFD);
  EXPECT_EQ(v.Members()[1].second.AsString(), kFFFD);
  // Outside a string an invalid byte is still a syntax error.
  EXPECT_FALSE(Parse("[1,\xff]").has_value());
}

TEST(JsonParse, UnpairedSurrogateEscapesReadAsReplacement) {
  struct Case {
    const char* text;
    std::string want;
  };
  // In the third row only the first high surrogate is unpaired; the next two escapes still join
  // into U+10000. In the fourth, the escape after the lone surrogate must not be swallowed with
  // it, so "A" survives.
  const Case cases[] = {
      {R"("\ud800")", kFFFD},
      {R"("\udc00x")", kFFFD + "x"},
      {R"("\ud800\ud800\udc00")", kFFFD + "\xF0\x90\x80\x80"},
      {R"("\ud800\u0041")", kFFFD + "A"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, not an escape
  };
  for (const Case& c : cases) {
    Value v = mustParse(c.text);
    EXPECT_EQ(v.AsString(), c.want) << c.text;
  }
  // Fixing one part leaves the rest of the document as it was.
  Value v = mustParse(R"(["12345678901234567890123", "\udfff", 12345678901234567890123])");
  ASSERT_EQ(v.Items().size(), 3u);
  // The digits in quotes must stay text and the same digits without quotes must stay a number,
  // even though another element needed a repair.
  EXPECT_EQ(v.Items()[0].AsString(), "12345678901234567890123");
  EXPECT_EQ(v.Items()[1].AsString(), kFFFD);
  EXPECT_EQ(v.Items()[2].AsNumber(), 12345678901234567890123.0);
}

TEST(JsonParse, MalformedInputFails) {
  // 1e400 is refused because it overflows a double, unlike the tiny -1e-400, which reads as zero.
  // Leading zeros are refused at any length, and so are a byte order mark and a raw control byte
  // inside a string.
  const std::string bad[] = {
      "",
      " ",
      "{",
      "[1,]",
      "{\"a\" 1}",
      "{\"a\":1,}",
      "1 2",
      "tru",
      "01",
      "1.",
      "-",
      "+1",
      "[00000000000000000000001]",
      "[18446744073709551616x]",
      "\"a\x01\"",
      "\"\\x\"",
      "\"unterminated",
      "\xef\xbb\xbf{}",
      "1e400",
      "'a'",
      "{a:1}",
      "NaN",
  };
  for (const std::string& text : bad) {
    EXPECT_FALSE(Parse(text).has_value()) << text;
  }
}

TEST(JsonParse, ErrorTextIsTheParsersWithoutInput) {
  // A comma is missing after the first value. Comparing the whole message proves that neither key
  // nor value leaks into it, which matters for documents that hold passwords.
  Result<Value> r = Parse("{\"password\":\"hunter2\" \"x\"}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(),
            "The JSON document has an improper structure: missing or superfluous commas, braces, "
            "missing keys, etc.");
}

TEST(JsonParse, NestingLimit) {
  for (size_t depth : {size_t{1}, size_t{500}, kMaxDepth}) {
    EXPECT_TRUE(Parse(nested(depth)).has_value()) << depth;
    // A value in the innermost container is no extra level.
    Result<Value> v = Parse(Cat(std::string(depth, '['), "1", std::string(depth, ']')));
    ASSERT_TRUE(v.has_value()) << depth;
    // One bracket per level on each side plus the digit: depth 1 gives "[1]", three bytes.
    EXPECT_EQ(Encode(*v).size(), 2 * depth + 1);
  }
  // An empty object inside kMaxDepth arrays is one level too many, whereas a scalar at that place
  // is accepted above. So containers count as levels even when empty, and scalars do not.
  const std::string tooDeep[] = {
      nested(kMaxDepth + 1), nested(100000),
      Cat(std::string(kMaxDepth, '['), "{}", std::string(kMaxDepth, ']')),
      Cat(std::string(kMaxDepth + 1, '['), "1", std::string(kMaxDepth + 1, ']'))};
  for (const std::string& text : tooDeep) {
    Result<Value> r = Parse(text);
    // The size labels the failure, since the text itself can run to 200000 brackets.
    ASSERT_FALSE(r.has_value()) << text.size();
    EXPECT_EQ(r.error().Text(),
              "The JSON document was too deep (too many nested objects and arrays)");
  }
  // These texts are both too deep and never closed, so only the failure is checked and not which
  // of the two errors is reported.
  EXPECT_FALSE(Parse(std::string(100000, '[') + "1").has_value());
  EXPECT_FALSE(Parse(std::string(100000, '{')).has_value());

  std::string objects;
  // Objects use up the same depth limit as arrays. The text has no spaces and one key per object,
  // so the compact encoding has to match it byte for byte.
  for (size_t i = 0; i < kMaxDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kMaxDepth, '}');
  Result<Value> deepest = Parse(objects);
  ASSERT_TRUE(deepest.has_value());
  EXPECT_EQ(Encode(*deepest), objects);
}

TEST(JsonParse, LargeDocumentThenSmallOne) {
  std::string text = "[";
  for (int i = 0; i < 5000; ++i)
    text += Cat(i ? "," : "", "{\"id\":\"item-", i, "\",\"n\":", i, "}");
  text += "]";
  Value big = mustParse(text);
  ASSERT_EQ(big.Items().size(), 5000u);
  EXPECT_EQ(big.Items()[4999].Find("id")->AsString(), "item-4999");
  // Equality holds because "id" already sorts before "n" and the text was built without spaces.
  EXPECT_EQ(Encode(big), text);
  // Parsed right after the large document, this would show anything left over from it.
  EXPECT_EQ(Encode(mustParse(R"({"b":[],"a":"x"})")), R"({"a":"x","b":[]})");
}

// ---------------------------------------------------------------------------------------
// Value editing and typed field readers

TEST(JsonValue, FindSetErase) {
  Value v = Value::Object({{"a", Value::Int(1)}});
  // Set appends a new key but replaces an existing one in place, so "a" is still the first member
  // afterwards.
  v.Set("b", Value::String("x"));
  v.Set("a", Value::Bool(true));
  EXPECT_EQ(Encode(v), R"({"a":true,"b":"x"})");
  EXPECT_EQ(v.Members()[0].first, "a");
  EXPECT_TRUE(v.Erase("a"));
  EXPECT_FALSE(v.Erase("a"));
  EXPECT_EQ(v.Find("a"), nullptr);
  EXPECT_EQ(Value::Array().Find("a"), nullptr);
}

class JsonFields : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so no test sees changes made by
  // another. "big" lies one above the int64 range and "min" exactly at its lower end; "badt" has
  // the right format but names a day that does not exist.
  Value rec =
      mustParse(R"({"s":"x","i":42,"b":true,"t":"2025-01-02T03:04:05.5+08:00","n":null,"f":1.5,)"
                R"("f1":1.0,"e":1e2,"big":9223372036854775808,"min":-9223372036854775808,)"
                R"("o":{"k":1},"a":[1],"badt":"2025-02-30T00:00:00Z"})");
};

TEST_F(JsonFields, ReadsPresentValues) {
  std::string s;
  int64_t i = 0;
  bool b = false;
  Time t;
  ASSERT_TRUE(GetString(rec, "s", s));
  ASSERT_TRUE(GetInt(rec, "i", i));
  ASSERT_TRUE(GetBool(rec, "b", b));
  ASSERT_TRUE(GetTime(rec, "t", t));
  EXPECT_EQ(s, "x");
  EXPECT_EQ(i, 42);
  EXPECT_TRUE(b);
  EXPECT_EQ(FormatRFC3339(t), "2025-01-02T03:04:05.5+08:00");
  ASSERT_TRUE(GetInt(rec, "min", i));
  EXPECT_EQ(i, std::numeric_limits<int64_t>::min());

  // GetObject and GetArray have three outcomes: an error for a wrong kind, a null pointer for a
  // missing or null field, and otherwise a pointer to the value. Both checks are needed before the
  // value is used.
  Result<const Value*> o = GetObject(rec, "o");
  ASSERT_TRUE(o.has_value());
  ASSERT_NE(*o, nullptr);
  EXPECT_EQ((*o)->Find("k")->AsInt(), 1);
  Result<const Value*> a = GetArray(rec, "a");
  ASSERT_TRUE(a.has_value());
  ASSERT_NE(*a, nullptr);
  EXPECT_EQ((*a)->Items().size(), 1u);
}

TEST_F(JsonFields, MissingOrNullLeavesFieldUnchanged) {
  for (const char* key : {"missing", "n"}) {
    // None of these start values is a default, so a reader that cleared its target instead of
    // leaving it alone would be caught.
    std::string s = "keep";
    int64_t i = 7;
    bool b = true;
    Time t{100, 5, 3600};
    EXPECT_TRUE(GetString(rec, key, s));
    EXPECT_TRUE(GetInt(rec, key, i));
    EXPECT_TRUE(GetBool(rec, key, b));
    EXPECT_TRUE(GetTime(rec, key, t));
    EXPECT_EQ(s, "keep");
    EXPECT_EQ(i, 7);
    EXPECT_TRUE(b);
    EXPECT_EQ(t.sec, 100);
    EXPECT_EQ(t.nsec, 5);
    EXPECT_EQ(t.offset, 3600);
    Result<const Value*> o = GetObject(rec, key);
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(*o, nullptr);
    Result<const Value*> a = GetArray(rec, key);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(*a, nullptr);
  }
}

TEST_F(JsonFields, WrongKindNamesField) {
  std::string s = "keep";
  int64_t i = 7;
  bool b = true;
  Time t;
  // Each reader meets a value of another kind, and the message has to name the kind found, the
  // field and the type wanted.
  Status st = GetString(rec, "i", s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), R"(json: cannot unmarshal number into field "i" of type string)");
  st = GetInt(rec, "s", i);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), R"(json: cannot unmarshal string into field "s" of type int64)");
  st = GetBool(rec, "o", b);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), R"(json: cannot unmarshal object into field "o" of type bool)");
  st = GetTime(rec, "b", t);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), R"(json: cannot unmarshal bool into field "b" of type time)");
  Result<const Value*> o = GetObject(rec, "a");
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().Text(), R"(json: cannot unmarshal array into field "a" of type object)");
  Result<const Value*> a = GetArray(rec, "o");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().Text(), R"(json: cannot unmarshal object into field "o" of type array)");
  // A failed read must not touch its target, so callers keep their earlier values.
  EXPECT_EQ(s, "keep");
  EXPECT_EQ(i, 7);
  EXPECT_TRUE(b);
}

TEST_F(JsonFields, IntegerFieldRefusesNonIntegers) {
  // 1.0 and 1e2 are whole numbers but are stored as doubles, and GetInt goes by how they are
  // stored. The messages show the formatted double, hence 1 and 100, and a rounded
  // 9223372036854776000 for "big".
  const std::pair<const char*, const char*> cases[] = {
      {"f", R"(json: cannot unmarshal number 1.5 into field "f" of type int64)"},
      {"f1", R"(json: cannot unmarshal number 1 into field "f1" of type int64)"},
      {"e", R"(json: cannot unmarshal number 100 into field "e" of type int64)"},
      {"big",
       R"(json: cannot unmarshal number 9223372036854776000 into field "big" of type int64)"},
  };
  for (const auto& [key, want] : cases) {
    int64_t i = 7;
    Status st = GetInt(rec, key, i);
    ASSERT_FALSE(st) << key;
    EXPECT_EQ(st.error().Text(), want);
    EXPECT_EQ(i, 7);
  }
}

TEST_F(JsonFields, BadDateTimeFails) {
  Time t{100, 0, 0};
  Status st = GetTime(rec, "badt", t);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            R"(parsing time "2025-02-30T00:00:00Z" as RFC 3339: day out of range)");
  EXPECT_EQ(t.sec, 100);
}

TEST(JsonRecord, RequireObject) {
  // Null is accepted like an object; other kinds, such as the array below, are refused.
  EXPECT_TRUE(RequireObject(Value()));
  EXPECT_TRUE(RequireObject(Value::Object()));
  Status st = RequireObject(Value::Array());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "json: cannot unmarshal array into value of type object");
  // Field readers on a non-object find nothing.
  std::string s = "keep";
  // This succeeds although the value is a string, so a wrong top-level kind goes unnoticed unless
  // RequireObject is called as well.
  EXPECT_TRUE(GetString(Value::String("x"), "s", s));
  EXPECT_EQ(s, "keep");
}

}  // namespace
// The value budget: every scalar, array and object counts, keys do not.
TEST(ParseBudget, CountsEveryValue) {
  struct Case {
    std::string text;
    size_t budget;
    // {"a":[1,{}]} holds four values: the outer object, the array, the 1 and the empty object. It
    // fits a budget of 4 and fails at 3.
    bool ok;
  } cases[] = {
      {"[1,2]", 3, true},
      {"[1,2,3]", 3, false},
      {R"({"a":1,"b":2})", 3, true},
      {R"({"a":[1,{}]})", 4, true},
      {R"({"a":[1,{}]})", 3, false},
      {"7", 1, true},
      {R"({"a":{"b":{"c":[]}}})", 4, true},
      {R"({"a":{"b":{"c":[0]}}})", 4, false},
  };
  for (const Case& c : cases) {
    auto v = Parse(c.text, c.budget);
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(v.error().Text(), "json: more than " + std::to_string(c.budget) + " values")
          << c.text;
    }
  }
}

TEST(ParseBudget, DefaultIsAboutAMillionValues) {
  // Builds an array of n zeros, which counts as n + 1 values: zeros(3) is "[0,0,0]" and uses four.
  auto zeros = [](size_t n) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) s += i == 0 ? "0" : ",0";
    return s + "]";
  };
  auto fits = Parse(zeros(kMaxValues - 1));  // with the array itself: exactly the budget
  ASSERT_TRUE(fits.has_value()) << fits.error().Text();
  EXPECT_EQ(fits->Items().size(), kMaxValues - 1);
  auto over = Parse(zeros(8 * kMaxValues));
  ASSERT_FALSE(over.has_value());
  // The number is written out on purpose: changing kMaxValues fails here until this text is
  // changed with it.
  EXPECT_EQ(over.error().Text(), "json: more than 1048576 values");
}

}  // namespace ks::json
