// The packed JSON value: what goes in reads back the same, lookups by key, the absent value,
// and the record parse straight into it: as Parse, but leaving out what is too large.
#include "base/json_packed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ks::json {
namespace {

Value mustParse(std::string_view text) {
  Result<Value> v = Parse(text);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().Text());
  return v ? std::move(*v) : Value();
}

TEST(JsonPacked, ReadsBackWhatWentIn) {
  const std::string texts[] = {
      "null",
      "true",
      "false",
      "0",
      "-0.0",
      "2.5",
      "1e300",
      "-9223372036854775808",
      "9223372036854775807",
      "18446744073709551615",
      R"("")",
      R"("x")",
      R"("a\u0000b \"q\" 中文 \ud83d\ude00")",
      "[]",
      "{}",
      R"([1,[2,[3,[]]],{"a":[{}]},"s",null,true])",
      R"({"":1,"t":2,"ti":3,"tie":4,"title":5,"titles":6,"x":{"title":{"title":7}}})",
      R"({"type":"login","title":"t","urls":["https://a","https://b"],"custom":[{"label":"L","value":"V"}],"v":1})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const Value v = mustParse(text);
    const Packed p(v);
    EXPECT_EQ(Encode(p.Root().Unpack()), Encode(v));
    // A copy reads the same on its own.
    Packed copy = p;
    {
      const Packed gone = std::move(copy);
      EXPECT_EQ(Encode(gone.Root().Unpack()), Encode(v));
    }
    EXPECT_EQ(p.Root().type(), v.type());
  }
}

TEST(JsonPacked, ScalarsAndContainers) {
  const Value v =
      mustParse(R"({"i":-7,"d":0.5,"b":true,"f":false,"s":"text","a":[1,"two"],"o":{"k":null}})");
  const Packed p(v);
  const Ref root = p.Root();
  ASSERT_TRUE(root.IsObject());
  EXPECT_EQ(root.size(), 7u);
  EXPECT_EQ(root.KeyAt(0), "i");
  EXPECT_TRUE(root.Find("i").IsInt());
  EXPECT_EQ(root.Find("i").AsInt(), -7);
  EXPECT_EQ(root.Find("i").AsNumber(), -7.0);
  EXPECT_FALSE(root.Find("d").IsInt());
  EXPECT_EQ(root.Find("d").AsNumber(), 0.5);
  EXPECT_EQ(root.Find("d").AsInt(), 0);
  EXPECT_TRUE(root.Find("b").AsBool());
  EXPECT_TRUE(root.Find("f").IsBool());
  EXPECT_FALSE(root.Find("f").AsBool());
  EXPECT_EQ(root.Find("s").AsString(), "text");
  EXPECT_EQ(root.Find("i").AsString(), "");  // text of another kind is empty
  const Ref a = root.Find("a");
  ASSERT_TRUE(a.IsArray());
  EXPECT_EQ(a.size(), 2u);
  EXPECT_EQ(a.At(0).AsInt(), 1);
  EXPECT_EQ(a.At(1).AsString(), "two");
  EXPECT_TRUE(a.At(2).IsNull());
  std::vector<std::string> items;
  for (Ref item : a.Each()) items.push_back(Encode(item.Unpack()));
  EXPECT_EQ(items, (std::vector<std::string>{"1", R"("two")"}));
  EXPECT_TRUE(root.Find("o").IsObject());
  EXPECT_TRUE(root.Find("o").Find("k").IsNull());
  EXPECT_EQ(root.ValueAt(6).KeyAt(0), "k");
}

TEST(JsonPacked, FindComparesWholeKeys) {
  // Keys that share a length, their first bytes or both with the one looked for.
  const Packed p(mustParse(
      R"({"":0,"a":1,"ab":2,"ac":3,"abc":4,"abd":5,"title":6,"tiTle":7,"ti":8,"x\u0000y":9})"));
  const Ref root = p.Root();
  const std::pair<std::string, int64_t> hits[] = {
      {"", 0},    {"a", 1},     {"ab", 2},    {"ac", 3}, {"abc", 4},
      {"abd", 5}, {"title", 6}, {"tiTle", 7}, {"ti", 8}, {std::string("x\0y", 3), 9},
  };
  for (const auto& [key, want] : hits) {
    SCOPED_TRACE(key);
    EXPECT_EQ(root.Find(key).AsInt(), want);
  }
  for (std::string_view miss : {"b", "abe", "titlE", "titl", "titles", "A", "x", "x\0z"}) {
    SCOPED_TRACE(miss);
    EXPECT_TRUE(root.Find(miss).IsNull());
    EXPECT_EQ(root.Find(miss).type(), Value::Type::Null);
  }
}

TEST(JsonPacked, AbsentValuesReadAsNull) {
  const Packed empty;
  const Ref none = empty.Root();
  const Ref fromNothing;
  for (const Ref& r : {none, fromNothing, Packed(mustParse("[1]")).Root().Find("x")}) {
    EXPECT_TRUE(r.IsNull());
    EXPECT_EQ(r.size(), 0u);
    EXPECT_EQ(r.AsString(), "");
    EXPECT_FALSE(r.AsBool());
    EXPECT_EQ(r.AsNumber(), 0.0);
    EXPECT_TRUE(r.Find("x").IsNull());
    EXPECT_TRUE(r.At(0).IsNull());
    EXPECT_EQ(r.Each().begin(), r.Each().end());
    EXPECT_TRUE(r.Unpack().IsNull());
  }
  // Containers of another kind give nothing either.
  const Packed s(mustParse(R"("text")"));
  EXPECT_EQ(s.Root().size(), 0u);
  EXPECT_EQ(s.Root().KeyAt(0), "");
  EXPECT_TRUE(s.Root().ValueAt(0).IsNull());
}

// The record parse gives what Parse gives, repeated keys and errors included, as long as no
// member is too large for the budget; one that is is left out, and only it.
TEST(JsonPacked, RecordParseAgreesWithParse) {
  std::string many = "{";
  for (int i = 0; i < 40; ++i) {
    many += "\"k" + std::to_string(i % 25) + "\":" + std::to_string(i) + ",";
  }
  many += "\"end\":true}";
  const std::string texts[] = {
      R"({"a":1,"b":[1,2],"a":3})",
      many,  // more keys than a linear search takes, some repeated
      R"({"a":"\u00e9\ud83d\ude00","b":"bad \xff byte"})",
      R"({"n":18446744073709551615,"m":123456789012345678901234,"d":1E400})",
      std::string(600, '[') + std::string(600, ']'),
      "null",
      "",
      R"({"a":1} x)",
      R"({"a":)",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 120));
    Result<Value> value = Parse(text, 100);
    Result<Packed> packed = ParsePackedRecord(text, 100);
    ASSERT_EQ(packed.has_value(), value.has_value());
    if (!value) {
      EXPECT_EQ(packed.error().Text(), value.error().Text());
      continue;
    }
    EXPECT_EQ(Encode(packed->Root().Unpack()), Encode(*value));
  }
  EXPECT_EQ(Encode(ParsePackedRecord(texts[0], 100)->Root().Unpack()), R"({"a":3,"b":[1,2]})");
}

TEST(JsonPacked, RecordParseLeavesOutWhatIsTooLarge) {
  std::string zeros = "[";
  for (int i = 0; i < 100; ++i) zeros += i == 0 ? "0" : ",0";
  zeros += "]";
  std::string wide = "{";  // 26 members
  for (int i = 0; i < 25; ++i) wide += "\"k" + std::to_string(i) + "\":0,";
  wide += "\"z\":0}";
  struct Case {
    std::string text;
    std::string want;  // the record read, or the error
  };
  const Case cases[] = {
      {R"({"title":"t","big":)" + zeros + R"(,"after":"kept"})", R"({"after":"kept","title":"t"})"},
      // The last of a repeated key counts: too big, the key reads as absent; fitting, it is kept.
      {R"({"big":1,"title":"t","big":)" + zeros + "}", R"({"title":"t"})"},
      {R"({"big":)" + zeros + R"(,"title":"t","big":2})", R"({"big":2,"title":"t"})"},
      // Too much below the top leaves out the top-level member that holds it; a text that is
      // no object, or more members than the budget, is an error as Parse's.
      {R"({"x":{"inner":)" + zeros + R"(},"y":1})", R"({"y":1})"},
      {zeros, "json: more than 20 values"},
      {wide, "json: more than 20 values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    Result<Packed> packed = ParsePackedRecord(c.text, 20);
    EXPECT_EQ(packed ? Encode(packed->Root().Unpack()) : packed.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace ks::json
