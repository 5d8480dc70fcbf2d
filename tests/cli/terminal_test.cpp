// Console input: lines from the shared standard-input reader and secrets from standard input
// or the console.
#include "cli/terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/io.h"
#include "cli/memory_io.h"
#include "platform/console.h"

namespace ks::cli {
namespace {

using ks::test::MemoryIO;

TEST(ReadLine, LineEnds) {
  struct Case {
    std::string input;
    std::string want;
  };
  // Every carriage return directly before the line feed is dropped, not just one, so "abc\r\r\n"
  // gives "abc". One inside the text stays, as in "a\rb", and so do trailing spaces and tabs.
  const Case cases[] = {
      {"abc\r\n", "abc"},         {"abc", "abc"},  // the end of input after text is not an error
      {"abc\r\r\n", "abc"},       {"abc\n\r", "abc"},  // the line ends at the first line feed
      {"  a b \t\n", "  a b \t"}, {"\n", ""},         {"\r\n", ""}, {"a\rb\n", "a\rb"},
      {"密碼 \n後面", "密碼 "},
  };
  for (const Case& c : cases) {
    MemoryIO m(c.input);
    Result<std::string> line = readLine(m.io());
    ASSERT_TRUE(line.has_value()) << c.input;
    EXPECT_EQ(*line, c.want);
  }
}

// Only input with no bytes at all is EOF. A lone "\n" succeeds with an empty line, so callers can
// tell a blank answer from the end of input.
TEST(ReadLine, EmptyInputIsEOF) {
  MemoryIO m("");
  Result<std::string> line = readLine(m.io());
  ASSERT_FALSE(line.has_value());
  EXPECT_TRUE(line.error().Is(platform::ErrEOF));
  EXPECT_EQ(line.error().Text(), "EOF");
}

TEST(ReadLine, SuccessiveLinesShareOneBufferedRead) {
  int reads = 0;
  std::string data = "one\r\ntwo\nthree";
  // Hands over as much as fits and then returns 0, which stands for the end of input.
  MemoryIO m([&](char* buf, size_t n) -> Result<size_t> {
    ++reads;
    size_t k = std::min(n, data.size());
    data.copy(buf, k);
    data.erase(0, k);
    return k;
  });
  const IO io = m.io();
  EXPECT_EQ(readLine(io).value(), "one");
  EXPECT_EQ(readLine(io).value(), "two");
  // The first read delivered all 14 bytes, so the second line came from what was left over. This
  // must be checked before the third call: "three" has no line feed, so readLine has to read again
  // to find the end.
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(readLine(io).value(), "three");
  Result<std::string> end = readLine(io);
  ASSERT_FALSE(end.has_value());
  EXPECT_TRUE(end.error().Is(platform::ErrEOF));
}

TEST(ReadLine, BufferSizeAndLongLines) {
  std::vector<size_t> asked;
  // The line is longer than the first request of 4096 bytes, so it has to be joined from several
  // reads: 4096 x's, then the other 904 with "\nnext\n" behind them.
  std::string data = std::string(5000, 'x') + "\nnext\n";
  MemoryIO m([&](char* buf, size_t n) -> Result<size_t> {
    asked.push_back(n);
    size_t k = std::min(n, data.size());
    data.copy(buf, k);
    data.erase(0, k);
    return k;
  });
  const IO io = m.io();
  EXPECT_EQ(readLine(io).value(), std::string(5000, 'x'));
  EXPECT_EQ(readLine(io).value(), "next");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0], 4096u);
}

TEST(ReadLine, ReadFailureIsReturned) {
  bool first = true;
  // Delivers one byte and then fails. Unlike the end of input, a failure after some text discards
  // the partial line "a" and returns the error.
  MemoryIO m([&](char* buf, size_t) -> Result<size_t> {
    if (first) {
      first = false;
      buf[0] = 'a';
      return size_t{1};
    }
    return Fail("read /dev/stdin: input/output error");
  });
  const IO io = m.io();
  Result<std::string> line = readLine(io);
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().Text(), "read /dev/stdin: input/output error");
}

TEST(ReadSecret, FromStdinKeepsSpacesAndPrintsNothing) {
  MemoryIO m("  pass word \r\nrest\n");
  // Standard input is used even on a console.
  m.stdinTTY = m.stdoutTTY = true;
  const IO io = m.io();
  Result<SecretString> s = readSecret(io, "保險箱密碼：", true);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->view(), "  pass word ");
  // Bytes read beyond the secret's line stay available to the next readLine on the same io.
  EXPECT_EQ(readLine(io).value(), "rest");
  EXPECT_EQ(m.err, "");
  EXPECT_EQ(m.out, "");
}

TEST(ReadSecret, FromStdinEmpty) {
  MemoryIO m("");
  Result<SecretString> s = readSecret(m.io(), "登入密碼：", true);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "EOF");
}

TEST(ReadSecret, NoConsole) {
  MemoryIO m("pw\n");
  const IO io = m.io();
  Result<SecretString> s = readSecret(io, "保險箱密碼：", false);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "需要輸入密碼，但目前不是互動終端機（可改用 --password-stdin）");
  // The failure carries its code in a typed exitError besides the text, and the null check must
  // come before the code is read.
  const exitError* e = s.error().As<exitError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, 3);
  EXPECT_EQ(m.err, "");
  // Nothing was taken from standard input.
  EXPECT_EQ(readLine(io).value(), "pw");
}

TEST(ReadSecret, ConsolePromptAndNewline) {
  MemoryIO m;
  m.stdinTTY = true;
  m.hiddenLine = [] { return Result<SecretString>(SecretString("s3cret")); };
  Result<SecretString> s = readSecret(m.io(), "保險箱密碼：", false);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->view(), "s3cret");
  // The prompt goes to standard error, leaving standard output empty. The line feed comes from
  // readSecret, since the hiddenLine stub writes nothing.
  EXPECT_EQ(m.err, "保險箱密碼：\n");
  EXPECT_EQ(m.out, "");
}

TEST(ReadSecret, ConsoleFailureStillEndsTheLine) {
  MemoryIO m;
  m.stdinTTY = true;
  m.hiddenLine = [] { return Result<SecretString>(Fail(platform::ErrEOF)); };
  Result<SecretString> s = readSecret(m.io(), "登入密碼：", false);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Is(platform::ErrEOF));
  // Without the line feed, a later message would continue on the prompt's line.
  EXPECT_EQ(m.err, "登入密碼：\n");
}

// The two blocks use opposite values, so neither swapped streams nor the real state of the test's
// console could satisfy both.
TEST(Console, Override) {
  {
    MemoryIO m;
    m.stdinTTY = true;
    m.stdoutTTY = false;
    EXPECT_TRUE(stdinTTY(m.io()));
    EXPECT_FALSE(stdoutTTY(m.io()));
  }
  {
    MemoryIO m;
    m.stdinTTY = false;
    m.stdoutTTY = true;
    EXPECT_FALSE(stdinTTY(m.io()));
    EXPECT_TRUE(stdoutTTY(m.io()));
  }
}

}  // namespace
}  // namespace ks::cli
