// The flag parser: help layout, every error message, value syntax and the way positional
// arguments, "--" and flags mix.
#include "cli/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/memory_io.h"

namespace ks::cli {
namespace {

using Args = std::vector<std::string>;

// A flag set with one flag of every kind and layout.
struct Demo {
  // Members are initialised in the order they are declared, so cap has to come before fs, whose
  // sink writes into this very object. MemoryIO cannot be copied, which also keeps a Demo from
  // being copied away from the strings its sink points at.
  test::MemoryIO cap;  // what the flag set prints
  FlagSet fs = newFlags("demo", "demo <查詢> [--json]", cap.errSink());
  // From here on the members are references to values that fs hands out when a flag is defined, so
  // they must stay below fs. A test reads them after parsing to see what a flag was set to.
  std::string& input = fs.String("i", "", "樣板");
  bool& json = fs.Bool("json", false, "輸出 JSON");
  int64_t& count = fs.Int("n", 0, "次數");
  // The quote inside the default is there for the help text, which has to print it escaped, as
  // (default "x\"y").
  std::string& name = fs.String("name", "x\"y", "名稱");
  bool& on = fs.Bool("on", true, "開啟");
  int64_t& port = fs.Int("port", 22, "連接埠");
  std::string& vault = fs.String("vault", "", "保險箱");
  bool& yes = fs.Bool("y", false, "不再詢問");
};

// A one-letter boolean such as -y has its text on the same line after a tab. A longer name, or a
// type word as in "-i string", moves the text to a line of its own. Defaults of "", false and 0
// are left out, so -n shows none while -port shows 22; a string default is quoted.
const std::string kDemoHelp =
    "用法：kestrova demo <查詢> [--json]\n"
    "  -i string\n    \t樣板\n"
    "  -json\n    \t輸出 JSON\n"
    "  -n int\n    \t次數\n"
    "  -name string\n    \t名稱 (default \"x\\\"y\")\n"
    "  -on\n    \t開啟 (default true)\n"
    "  -port int\n    \t連接埠 (default 22)\n"
    "  -vault string\n    \t保險箱\n"
    "  -y\t不再詢問\n";

TEST(FlagHelp, Layout) {
  Demo d;
  const test::MemoryIO& cap = d.cap;
  d.fs.Usage();
  EXPECT_EQ(cap.err, kDemoHelp);
  EXPECT_EQ(cap.out, "");
}

// A line feed inside the help text is followed by four spaces and a tab, so the second line starts
// in the same column as the text of a long flag.
TEST(FlagHelp, MultiLineHelpTextStaysIndented) {
  test::MemoryIO cap;
  FlagSet fs = newFlags("x", "x", cap.errSink());
  fs.Bool("a", false, "第一行\n第二行");
  fs.Usage();
  EXPECT_EQ(cap.err, "用法：kestrova x\n  -a\t第一行\n    \t第二行\n");
}

TEST(FlagHelp, ReplacedPrinter) {
  test::MemoryIO cap;
  FlagSet fs = newFlags("aws", "aws <查詢>", cap.errSink());
  // The replacement takes over the whole screen: parse calls it for --help and adds nothing of its
  // own, neither the usage line nor the flag list.
  fs.SetUsage([&cap] { cap.errSink()("自己的說明\n"); });
  Result<Args> r = parse(fs, {"--help"});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrHelp));
  EXPECT_EQ(cap.err, "自己的說明\n");
}

TEST(FlagHelp, HelpRequests) {
  // A help request wins even with a value attached, as in -help=x. In the last case parsing gets
  // past the positional and --json, then stops at -h, so the undefined -bogus behind it is never
  // reported.
  const Args cases[] = {{"-h"},     {"--h"},     {"-help"},
                        {"--help"}, {"-help=x"}, {"q", "--json", "-h", "-bogus"}};
  for (const Args& args : cases) {
    Demo d;
    const test::MemoryIO& cap = d.cap;
    Result<Args> r = parse(d.fs, args);
    ASSERT_FALSE(r.has_value()) << args[0];
    EXPECT_TRUE(r.error().Is(ErrHelp));
    // Help is told apart by ErrHelp alone and carries no exit status, so a caller has to test for
    // it before it looks for an exitError.
    EXPECT_EQ(r.error().As<exitError>(), nullptr);
    EXPECT_EQ(cap.err, kDemoHelp);
  }
}

TEST(FlagErrors, MessageHelpAndUsageStatus) {
  struct Case {
    Args args;
    std::string msg;
  };
  // Messages name the flag with one dash however it was typed, and names are case-sensitive.
  // "-port=" does have a value, the empty one, and fails as a parse error, whereas a final
  // "--port" has none and needs an argument. In the last case the escape byte is shown as the four
  // characters \x1b while the Chinese character stays readable.
  const Case cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"q", "--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-Json"}, "flag provided but not defined: -Json"},
      {{"---json"}, "bad flag syntax: ---json"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-vault"}, "flag needs an argument: -vault"},
      {{"q", "--port"}, "flag needs an argument: -port"},
      {{"-port", "abc"}, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port="}, "invalid value \"\" for flag -port: parse error"},
      {{"--n=99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -n: value out of range"},
      {{"-json=yes"}, "invalid boolean value \"yes\" for -json: parse error"},
      {{"-y="}, "invalid boolean value \"\" for -y: parse error"},
      {{"-json=\x1b[0m密"}, "invalid boolean value \"\\x1b[0m密\" for -json: parse error"},
  };
  for (const Case& c : cases) {
    Demo d;
    const test::MemoryIO& cap = d.cap;
    Result<Args> r = parse(d.fs, c.args);
    ASSERT_FALSE(r.has_value()) << c.msg;
    EXPECT_EQ(r.error().Text(), c.msg);
    const exitError* e = r.error().As<exitError>();
    // This has to be an ASSERT because the next line dereferences the pointer.
    ASSERT_NE(e, nullptr) << c.msg;
    EXPECT_EQ(e->code, 2);
    EXPECT_FALSE(r.error().Is(ErrHelp));
    // The order matters here: the message comes first on a line of its own, then the full help,
    // both on standard error.
    EXPECT_EQ(cap.err, c.msg + "\n" + kDemoHelp);
    EXPECT_EQ(cap.out, "");
  }
}

TEST(FlagValues, Booleans) {
  struct Case {
    std::string arg;
    bool want;
  };
  const Case cases[] = {
      {"-y", true},        {"--y", true},       {"-y=1", true},    {"-y=t", true},
      {"-y=T", true},      {"-y=TRUE", true},   {"-y=true", true}, {"-y=True", true},
      {"-y=0", false},     {"-y=f", false},     {"-y=F", false},   {"-y=FALSE", false},
      {"-y=false", false}, {"-y=False", false},
  };
  for (const Case& c : cases) {
    Demo d;
    // Starting from the opposite value makes a parse that leaves the flag untouched fail. For
    // "-y=0" the flag begins as true and must end as false.
    d.yes = !c.want;
    Result<Args> r = parse(d.fs, {c.arg});
    ASSERT_TRUE(r.has_value()) << c.arg;
    EXPECT_EQ(d.yes, c.want) << c.arg;
  }
  // A boolean flag never takes the next argument, and one defaulting to true can be turned off.
  Demo d;
  Result<Args> r = parse(d.fs, {"-y", "false", "--on=false"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, Args{"false"});
  EXPECT_TRUE(d.yes);
  EXPECT_FALSE(d.on);
}

TEST(FlagValues, Integers) {
  struct Case {
    std::string text;
    int64_t want;  // when error is empty
    std::string error;
  };
  // The prefix picks the base: "017" is octal, 1*8+7 = 15, and "08" fails because 8 is no octal
  // digit. An underscore may stand between digits or right after a prefix, but not first, last or
  // doubled. The magnitude 2^63 fits only with a minus sign, so 9223372036854775808 is out of
  // range while its negative is INT64_MIN.
  const Case cases[] = {
      {"22", 22, ""},
      {"-42", -42, ""},
      {"+7", 7, ""},
      {"0", 0, ""},
      {"-0", 0, ""},
      {"0x1F", 31, ""},
      {"0X1f", 31, ""},
      {"0o17", 15, ""},
      {"0O17", 15, ""},
      {"017", 15, ""},
      {"0b101", 5, ""},
      {"0B1", 1, ""},
      {"1_000", 1000, ""},
      {"0x_1f", 31, ""},
      {"0_7", 7, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"-0x8000000000000000", INT64_MIN, ""},
      {"", 0, "parse error"},
      {"-", 0, "parse error"},
      {"+-1", 0, "parse error"},
      {" 1", 0, "parse error"},
      {"1e3", 0, "parse error"},
      {"08", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"0b2", 0, "parse error"},
      {"1__0", 0, "parse error"},
      {"_1", 0, "parse error"},
      {"1_", 0, "parse error"},
      {"0x1g", 0, "parse error"},
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      {"0x1_0000_0000_0000_0000", 0, "value out of range"},
      {"18446744073709551616", 0, "value out of range"},
      // The overflow is noticed before the stray character after it.
      {"99999999999999999999x", 0, "value out of range"},
  };
  for (const Case& c : cases) {
    Demo d;
    // Joining the value with "=" keeps it in the same argument, so the empty text and those
    // starting with "-" depend only on number parsing and not on how a following argument is
    // taken.
    Result<Args> r = parse(d.fs, {"--port=" + c.text});
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.text;
      EXPECT_EQ(d.port, c.want) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().Text(), "invalid value \"" + c.text + "\" for flag -port: " + c.error);
    }
  }
}

TEST(Parse, FlagsBeforeBetweenAndAfterPositionals) {
  // The three orders must give the same result; only the place of the positional and the way the
  // value is attached differ.
  for (const Args& args :
       {Args{"--vault", "工作", "github", "--json"}, Args{"github", "--vault", "工作", "--json"},
        Args{"github", "--json", "-vault=工作"}}) {
    Demo d;
    Result<Args> r = parse(d.fs, args);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, Args{"github"});
    EXPECT_EQ(d.vault, "工作");
    EXPECT_TRUE(d.json);
    // Given tells a flag that was passed from one that merely holds its default: port still reads
    // 22 here, yet it does not count as given.
    EXPECT_TRUE(d.fs.Given("vault"));
    EXPECT_FALSE(d.fs.Given("port"));
    EXPECT_EQ(d.port, 22);
  }
}

TEST(Parse, PositionalsAndTail) {
  struct Case {
    Args args;
    Args want;
  };
  const Case cases[] = {
      {{}, {}},
      {{"a", "-n", "3", "b", "c"}, {"a", "b", "c"}},
      // Everything from the first "--" on comes back unparsed, the "--" first.
      {{"--", "--env-file", "x"}, {"--", "--env-file", "x"}},
      {{"a", "--json", "--", "b", "--", "-y"}, {"a", "--", "b", "--", "-y"}},
      {{"q", "--"}, {"q", "--"}},
      // A lone "-" is positional.
      {{"-", "-y"}, {"-"}},
      // A value flag takes the next argument even when it starts with "-".
      {{"-vault", "-y", "z"}, {"z"}},
  };
  for (const Case& c : cases) {
    Demo d;
    Result<Args> r = parse(d.fs, c.args);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.want);
  }
  // The table compares only the returned arguments. These two parses also check the flags
  // themselves: --json behind "--" must not take effect, and a -y taken as the value of -vault
  // must not switch on the flag y.
  Demo d;
  ASSERT_TRUE(parse(d.fs, {"--", "--json"}).has_value());
  EXPECT_FALSE(d.json);
  Demo d2;
  ASSERT_TRUE(parse(d2.fs, {"-vault", "-y"}).has_value());
  EXPECT_EQ(d2.vault, "-y");
  EXPECT_FALSE(d2.yes);
}

TEST(Parse, LaterValueWins) {
  Demo d;
  // The second -n replaces the first although a positional stands between them, and its
  // hexadecimal text gives 16.
  ASSERT_TRUE(parse(d.fs, {"-n", "1", "x", "--n=0x10"}).has_value());
  EXPECT_EQ(d.count, 16);
}

TEST(Parse, ErrorAfterPositionalStillReported) {
  Demo d;
  Result<Args> r = parse(d.fs, {"github", "--bogus"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "flag provided but not defined: -bogus");
}

TEST(ParseFlags, OnePassStopsAtPositional) {
  Demo d;
  // The member Parse stops at the first positional and leaves the rest in Args(), so -json stays
  // unread. The free function parse, used in the other tests, carries on past positionals.
  ASSERT_TRUE(d.fs.Parse({"-y", "a", "-json"}).has_value());
  // The extra parentheses are needed because the macro would otherwise split its arguments at the
  // comma inside the braces.
  EXPECT_EQ(d.fs.Args(), (Args{"a", "-json"}));
  EXPECT_TRUE(d.yes);
  EXPECT_FALSE(d.json);
}

}  // namespace
}  // namespace ks::cli
