// inject -o where another user may wait at the other end: an existing target of another
// user's is refused whatever its type (a named pipe in a shared directory included), while a
// pipe of the user's own and standard output (-o /dev/stdout) still get the filled template.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/strings.h"
#include "e2e/injection.h"
#include "support/env.h"
#include "support/process.h"

namespace ks::test {
namespace {

constexpr std::string_view kTemplate = "pw={{ ks://個人/GitHub/password }}\n";

// What a pipe's reader opened without waiting has received so far.
std::string drain(int reader) {
  std::string got;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(reader, buf, sizeof buf);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

TEST_F(VaultInjection, AnotherUsersPipeGetsNothing) {
  KS_REQUIRE_ROOT("needs root to give a pipe to another user");
  // A shared directory as /tmp is: anyone may make a pipe in it.
  const std::string shared = dir / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string fifo = shared + "/out.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(::chown(fifo.c_str(), 65534, 65534), 0);
  // Its owner waits at the reading end.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);

  RunResult r = vault->Run({"inject", "-o", fifo}, UnlockedVault::stdinOf(std::string(kTemplate)));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Cat("kestrova: open ", fifo, ": owned by another user\n"));
  EXPECT_EQ(drain(reader), "");
  ::close(reader);
}

TEST_F(VaultInjection, TheUsersOwnPipeAndStandardOutputGetTheTemplate) {
  const std::string fifo = dir / "mine.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  RunResult r = vault->Run({"inject", "-o", fifo}, UnlockedVault::stdinOf(std::string(kTemplate)));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(drain(reader), "pw=gh-secret\n");
  ::close(reader);

  r = vault->Run({"inject", "-o", "/dev/stdout"}, UnlockedVault::stdinOf(std::string(kTemplate)));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "pw=gh-secret\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace ks::test
