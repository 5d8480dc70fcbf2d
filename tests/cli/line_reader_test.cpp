// LineReader::ReadAll with a bound: what the buffer already holds is returned whole, and
// reading stops one byte past the bound whatever the size of the reads.
#include <gtest/gtest.h>

#include <string>

#include "cli/io.h"

namespace ks::cli {
namespace {

TEST(LineReader, ReadAllStopsOneBytePastTheBound) {
  const std::string abc = "abcdefghijklmnopqrstuvwxyz";
  struct Case {
    std::string text;
    size_t max;
    size_t chunk;
    std::string want;
  } cases[] = {
      {"a\n" + abc, 100, 3, abc},                   // all of it
      {"a\n" + abc, 26, 3, abc},                    // exactly the bound
      {"a\n" + abc, 25, 3, abc},                    // one past it: the caller sees 26 > 25
      {"a\n" + abc, 20, 3, abc.substr(0, 21)},      // reads cut to one byte past
      {"a\n" + abc, 20, 16384, abc.substr(0, 21)},  // a read larger than what is left
      {"a\n" + abc, 5, 1, abc.substr(0, 14)},       // what was buffered is all returned
      {"a\n", 0, 1, ""},
  };
  for (const Case& c : cases) {
    // A buffer of 16 bytes: the line read first leaves 14 bytes of the rest buffered.
    LineReader in(LineReader::FromText(c.text), 16);
    std::string line;
    ASSERT_TRUE(in.ReadThrough('\n', line));
    EXPECT_EQ(line, "a\n");
    Result<std::string> all = in.ReadAll(c.max, c.chunk);
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, c.want) << c.text << " max " << c.max << " chunk " << c.chunk;
  }
}

}  // namespace
}  // namespace ks::cli
