// Environment files, merging, environment resolution and template filling.
#include "vaultclient/inject.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace ks::vaultclient {
namespace {

// Resolves from a table; unknown references fail with "找不到「ref」"; counts calls.
struct FakeResolver {
  // The transparent comparator lets find() take the string_view reference as it is, without
  // building a std::string for the lookup.
  std::map<std::string, std::string, std::less<>> values;
  // Filled before the lookup, so failed references are recorded too; the tests that check where
  // resolving stops rely on that and on the order.
  std::vector<std::string> calls;
  // The returned function holds a pointer to this object, so the FakeResolver must outlive it.
  ResolveFunc fn() {
    return [this](std::string_view ref) -> Result<SecretString> {
      calls.emplace_back(ref);
      auto it = values.find(ref);
      if (it == values.end()) return Fail("找不到「" + std::string(ref) + "」");
      return SecretString(it->second);
    };
  }
};

TEST(ParseEnvFile, LineCases) {
  struct Case {
    std::string content;
    std::vector<std::string> want;
    // Empty when the content must parse; otherwise the exact message, and want is not looked at.
    std::string err;
  };
  const Case cases[] = {
      {"export  DB = \"p w\" \n", {"DB=p w"}, ""},
      {"A='single'\n", {"A=single"}, ""},
      {"A=\"open\n", {"A=\"open"}, ""},
      {"A=\"x'\n", {"A=\"x'"}, ""},
      {"A=\"\n", {"A=\""}, ""},
      {"A=\"\"\n", {"A="}, ""},
      {"A=\n", {"A="}, ""},
      {"A=b # c\n", {"A=b # c"}, ""},
      {"A=b=c\n", {"A=b=c"}, ""},
      {"# comment\n\n  \nB=1\r\nC=2", {"B=1", "C=2"}, ""},
      {"export A=1\n", {"A=1"}, ""},
      {"exportA=1\n", {"exportA=1"}, ""},
      {"\xe3\x80\x80K=v\xe3\x80\x80\n", {"K=v"}, ""},
      {"A=1\n=x\n", {}, "第 2 行格式錯誤（要是 KEY=VALUE）"},
      {"# c\n\nMY KEY=1\n", {}, "第 3 行格式錯誤（要是 KEY=VALUE）"},
      {"MY\tKEY=1\n", {}, "第 1 行格式錯誤（要是 KEY=VALUE）"},
      {"JUSTNAME\n", {}, "第 1 行格式錯誤（要是 KEY=VALUE）"},
      {"export \n", {}, "第 1 行格式錯誤（要是 KEY=VALUE）"},
  };
  for (const auto& c : cases) {
    auto r = ParseEnvFile(c.content);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.content << ": " << r.error().Text();
      EXPECT_EQ(*r, c.want) << c.content;
    } else {
      ASSERT_FALSE(r) << c.content;
      EXPECT_EQ(r.error().Text(), c.err);
    }
  }
}

TEST(ParseEnvFile, OverlongLineFailsWithItsNumber) {
  // 2 + 65533 bytes make a line of 65535, or exactly 64 KiB with its newline. The failing line
  // below has 65538 bytes before its newline; the lengths between are not pinned here.
  std::string ok = "A=" + std::string(64 * 1024 - 3, 'x') + "\n";
  EXPECT_TRUE(ParseEnvFile(ok));
  std::string content = "A=1\nB=" + std::string(64 * 1024, 'x') + "\n";
  auto r = ParseEnvFile(content);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "第 2 行太長（超過 64 KiB）");
}

TEST(MergeEnv, KeepsBaseOrderAndAppendsNewNames) {
  // FOO is replaced in its own slot, so it stays second, and BAR, which the base lacks, goes to
  // the end.
  EXPECT_EQ(MergeEnv({"PATH=/bin", "FOO=old"}, {"FOO=new", "BAR=1"}),
            (Env{"PATH=/bin", "FOO=new", "BAR=1"}));
  // The later of two equal base names is the one replaced; names are case-sensitive.
  EXPECT_EQ(MergeEnv({"A=1", "A=2", "a=3"}, {"A=9", "NOEQ", "NOEQ=x"}),
            (Env{"A=1", "A=9", "a=3", "NOEQ=x"}));
}

TEST(ResolveEnv, ResolvesTrimmedReferencesOnly) {
  FakeResolver r;
  r.values["ks://v/i/f"] = "secret";
  // A value counts as a reference only if all of it, once trimmed, is one: A resolves and loses
  // its spaces, B has text in front and is kept whole. The count of 2 is A and C.
  auto got = ResolveEnv({"A= ks://v/i/f ", "B=x ks://v/i/f", "NOEQ", "C=ks://v/i/f"}, r.fn());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->env, (SecretEnv{"A=secret", "B=x ks://v/i/f", "NOEQ", "C=secret"}));
  EXPECT_EQ(got->count, 2);
}

TEST(ResolveEnv, FailureNamesTheVariable) {
  FakeResolver r;
  auto got = ResolveEnv({"OK=1", "DB=ks://v/db/pw", "X=ks://v/x/y"}, r.fn());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "DB：找不到「ks://v/db/pw」");
  // X is a reference as well, but DB fails first and X is never asked for.
  EXPECT_EQ(r.calls.size(), 1u);
}

TEST(Inject, Placeholders) {
  FakeResolver r;
  r.values["ks://v/i/f"] = "F";
  // This value looks like a placeholder itself; it must come out verbatim, since filled-in text is
  // not scanned again.
  r.values["ks://v/i/g"] = "{{ ks://v/i/f }}";
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"a{{ks://v/i/f}}b{{ ks://v/i/g }}c", "aFb{{ ks://v/i/f }}c"},
      {"{{ks://v/i/f}", "{{ks://v/i/f}"},
      {"{{ ks://v/i f }}", "{{ ks://v/i f }}"},
      {"{{ks://}}", "{{ks://}}"},
      {"{{{ks://v/i/f}}}", "{F}"},
      {"{{\t\r\n ks://v/i/f \f}}", "F"},
      {"no placeholders", "no placeholders"},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto got = Inject(c.in, r.fn());
    ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

// The placeholder pattern as a regular expression, found left to right without overlapping.
std::string fillWithRE2(std::string_view tmpl) {
  // Static, so the pattern is compiled once for the 20000 calls below. The reference may contain
  // "{" but not "}" or whitespace.
  static const RE2 re(R"(\{\{[ \t\n\f\r]*(ks://[^ \t\n\f\r}]+)[ \t\n\f\r]*\}\})");
  std::string out;
  re2::StringPiece rest(tmpl.data(), tmpl.size());
  re2::StringPiece whole, ref;
  while (re.Match(rest, 0, rest.size(), RE2::UNANCHORED, &whole, 2) && !whole.empty()) {
    RE2::PartialMatch(whole, re, &ref);
    out.append(rest.data(), static_cast<size_t>(whole.data() - rest.data()));
    out += "<" + std::string(ref) + ">";
    // whole points into the text of rest, so the pointer difference is the offset just past the
    // match, where the next search starts.
    rest.remove_prefix(static_cast<size_t>(whole.data() + whole.size() - rest.data()));
  }
  out.append(rest.data(), rest.size());
  return out;
}

TEST(Inject, AgreesWithThePatternOnNearMisses) {
  // Fragments of the pattern, so that random joins often come close to a placeholder and sometimes
  // form one.
  const std::vector<std::string> pieces = {"{{", "{",     "}}",   "}", " ",
                                           "\t", "ks://", "ks:/", "a", "/"};
  // A fixed seed gives the same templates on every run, so a failure can be repeated.
  std::mt19937 rng(20240229);
  // Must wrap the reference in "<" and ">" exactly as fillWithRE2 does, or the two results could
  // not be compared.
  auto echo = [](std::string_view ref) -> Result<SecretString> {
    return SecretString(std::string_view(std::string("<") + std::string(ref) + ">"));
  };
  for (int n = 0; n < 20000; ++n) {
    std::string tmpl;
    const size_t len = rng() % 12;
    for (size_t i = 0; i < len; ++i) tmpl += pieces[rng() % pieces.size()];
    auto got = Inject(tmpl, echo);
    ASSERT_TRUE(got) << tmpl;
    ASSERT_EQ(*got, fillWithRE2(tmpl)) << tmpl;
  }
}

// Unclosed placeholders one inside the other: each "{{" must not rescan the rest of the text
// (this one would take many minutes that way).
TEST(Inject, NestedUnclosedPlaceholdersThenARealOne) {
  FakeResolver r;
  r.values["ks://v/i/f"] = "F";
  std::string tmpl;
  // About 4.2 million characters. "{" is allowed in a reference, so every opener starts a
  // candidate that runs to the space added below; rescanning from each one would take over 10^12
  // steps.
  for (int i = 0; i < 600000; ++i) tmpl += "{{ks://";
  const std::string prefix = tmpl;
  // The space ends the long candidate. Without it, the first opener would match up to the final
  // "}}" as one huge reference.
  tmpl += " {{ks://v/i/f}}";
  auto got = Inject(tmpl, r.fn());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, prefix + " F");
  // The resolver sees only the complete placeholder, none of the unclosed ones.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"ks://v/i/f"}));
}

TEST(Inject, FirstFailureStopsResolving) {
  FakeResolver r;
  r.values["ks://v/i/g"] = "G";
  auto got = Inject("{{ ks://v/i/missing }} {{ ks://v/i/g }}", r.fn());
  ASSERT_FALSE(got);
  // The resolver's message comes through unchanged, whereas ResolveEnv puts the variable name in
  // front.
  EXPECT_EQ(got.error().Text(), "找不到「ks://v/i/missing」");
  EXPECT_EQ(r.calls, (std::vector<std::string>{"ks://v/i/missing"}));
}

}  // namespace
}  // namespace ks::vaultclient
