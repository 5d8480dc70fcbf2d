// Windows path texts, against cases of Go's path/filepath tables for Windows (clean, join,
// dir, base, rel): the same lexical rules, which the Windows build's paths follow.
#include "platform/winpath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ks::platform::winpath {
namespace {

// Runs tables of literal paths through the lexical path functions and compares whole strings, so
// separators, drive letter case and trailing separators all count. The tables with one input and
// one result share this struct, while Join and Rel need other columns and declare their own. The
// cases share no state, so rows can be added or reordered freely.
struct Pair {
  std::string in, want;
};

// A drive without a root keeps its leading "..": in c:abc\..\..\.\.\..\def the first ".." cancels
// abc and the other two stay, giving c:..\..\def. Under a root there is nothing above, so
// c:\..\abc becomes c:\abc. A share name is part of the volume, so ".." cannot remove it:
// \\a\b\..\c keeps b.
TEST(WinPathTest, Clean) {
  const Pair cases[] = {
      {R"(c:)", R"(c:.)"},
      {R"(c:\)", R"(c:\)"},
      {R"(c:\abc)", R"(c:\abc)"},
      {R"(c:abc\..\..\.\.\..\def)", R"(c:..\..\def)"},
      {R"(c:\abc\def\..\..)", R"(c:\)"},
      {R"(c:\..\abc)", R"(c:\abc)"},
      {R"(c:..\abc)", R"(c:..\abc)"},
      {R"(\)", R"(\)"},
      {R"(/)", R"(\)"},
      {R"(\\i\..\c$)", R"(\c$)"},
      {R"(\\i\..\i\c$)", R"(\i\c$)"},
      {R"(\\i\..\I\c$)", R"(\I\c$)"},
      {R"(\\host\share\foo\..\bar)", R"(\\host\share\bar)"},
      {R"(//host/share/foo/../baz)", R"(\\host\share\baz)"},
      {R"(\\a\b\..\c)", R"(\\a\b\c)"},
      {R"(\\a\b)", R"(\\a\b)"},
      {"", "."},
      {"a/b/../c/./d//", R"(a\c\d)"},
      {"../../x", R"(..\..\x)"},
  };
  for (const Pair& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

TEST(WinPathTest, Join) {
  struct Case {
    std::vector<std::string> parts;
    std::string want;
  };
  const Case cases[] = {
      {{"directory", "file"}, R"(directory\file)"},
      {{R"(C:\Windows\)", "System32"}, R"(C:\Windows\System32)"},
      {{R"(C:\Windows\)", ""}, R"(C:\Windows)"},
      {{R"(C:\)", "Windows"}, R"(C:\Windows)"},
      {{"C:", "Windows"}, R"(C:Windows)"},
      {{"C:", "", "", "a"}, R"(C:a)"},
      {{R"(\\host\share)", "foo"}, R"(\\host\share\foo)"},
      {{R"(\\host\share\foo)"}, R"(\\host\share\foo)"},
      {{"//host/share", "foo/bar"}, R"(\\host\share\foo\bar)"},
      {{R"(\)", "a", "b"}, R"(\a\b)"},
      {{R"(\\)", "a", "b"}, R"(\a\b)"},
      {{R"(\)", R"(\\a\b)", "c"}, R"(\a\b\c)"},
      {{R"(\\a)", "b", "c"}, R"(\a\b\c)"},
      {{R"(\\a\)", "b", "c"}, R"(\a\b\c)"},
      {{"", "", "a"}, "a"},
      {{"", ""}, ""},
      {{R"(C:\Users\a)", ".kestrova", "keys"}, R"(C:\Users\a\.kestrova\keys)"},
  };
  for (const Case& c : cases) {
    std::string got;
    // A braced list has its length fixed in the source, so each part count needs its own call. A
    // row must hold one to four parts, as the default branch reads exactly four.
    switch (c.parts.size()) {
      case 1:
        got = Join({c.parts[0]});
        break;
      case 2:
        got = Join({c.parts[0], c.parts[1]});
        break;
      case 3:
        got = Join({c.parts[0], c.parts[1], c.parts[2]});
        break;
      default:
        got = Join({c.parts[0], c.parts[1], c.parts[2], c.parts[3]});
        break;
    }
    EXPECT_EQ(got, c.want) << c.parts[0] << " + " << c.parts.size() - 1 << " more";
  }
}

TEST(WinPathTest, DirBaseIsAbs) {
  const Pair dirs[] = {
      {R"(c:\)", R"(c:\)"},
      {R"(c:.)", R"(c:.)"},
      {R"(c:\a\b)", R"(c:\a)"},
      {R"(c:a\b)", R"(c:a)"},
      {R"(c:a\b\c)", R"(c:a\b)"},
      {R"(\\host\share)", R"(\\host\share)"},
      {R"(\\host\share\)", R"(\\host\share\)"},
      {R"(\\host\share\a)", R"(\\host\share\)"},
      {R"(\\host\share\a\b)", R"(\\host\share\a)"},
      {"a/b", "a"},
      {"b", "."},
  };
  for (const Pair& c : dirs) EXPECT_EQ(Dir(c.in), c.want) << c.in;
  const Pair bases[] = {
      {R"(c:\)", R"(\)"},
      {R"(c:.)", "."},
      {R"(c:\a\b)", "b"},
      {R"(c:a\b)", "b"},
      {R"(c:a\b\c)", "c"},
      {R"(\\host\share\)", R"(\)"},
      {R"(\\host\share\a)", "a"},
      {R"(\\host\share\a\b)", "b"},
      {"", "."},
      {R"(a\b\)", "b"},
  };
  for (const Pair& c : bases) EXPECT_EQ(Base(c.in), c.want) << c.in;
  for (const char* abs : {R"(C:\)", R"(c:\a\b)", "c:/a/b", R"(\\host\share)", R"(\\host\share\)",
                          R"(\\host\share\foo)"}) {
    EXPECT_TRUE(IsAbs(abs)) << abs;
  }
  // An absolute path needs both a volume and a root: \a has no drive, c:a has no root, and \\host
  // lacks the share that would complete its volume.
  for (const char* rel : {"", R"(\)", R"(\a)", "C:", "c:a", "a", ".", R"(\\host)"}) {
    EXPECT_FALSE(IsAbs(rel)) << rel;
  }
}

// Names are compared without regard to case, yet the result keeps the target's spelling. From
// C:\Users\a to C:\state\keys only the drive root is shared, so two ".." climb out and state\keys
// follows. Different drives, or a rooted base with a relative target, cannot be linked, nor can a
// base of "..", because the text does not tell which directory it left.
TEST(WinPathTest, Rel) {
  struct Case {
    std::string base, target, want;  // want "err" for a failure
  };
  const Case cases[] = {
      {R"(C:a\b\c)", "C:a/b/d", R"(..\d)"},
      {R"(C:\)", R"(D:\)", "err"},
      {"C:", "D:", "err"},
      {R"(C:\Projects)", R"(c:\projects\src)", "src"},
      {R"(C:\Projects)", R"(c:\projects)", "."},
      {R"(C:\Projects\a\..)", R"(c:\projects)", "."},
      {R"(\\host\share)", R"(\\host\share\file.txt)", "file.txt"},
      {R"(C:\Users\a)", R"(C:\Users\a\.kestrova\keys)", R"(.kestrova\keys)"},
      {R"(C:\Users\a)", R"(D:\state\keys)", "err"},
      {R"(C:\Users\a)", R"(C:\state\keys)", R"(..\..\state\keys)"},
      {R"(C:\a)", "b", "err"},
      {"..", "a", "err"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = Rel(c.base, c.target);
    if (c.want == "err") {
      // The message is built only when the assertion fails, which is when r holds a value, so *r
      // is not evaluated for the expected error.
      ASSERT_FALSE(r) << c.base << " -> " << c.target << " gave " << *r;
      EXPECT_EQ(r.error().Text(), "Rel: can't make " + c.target + " relative to " + c.base);
    } else {
      ASSERT_TRUE(r) << c.base << " -> " << c.target << ": " << r.error().Text();
      EXPECT_EQ(*r, c.want) << c.base << " -> " << c.target;
    }
  }
}

}  // namespace
}  // namespace ks::platform::winpath
