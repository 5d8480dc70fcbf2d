// Owner-only in-place writes: the mode of a new file whatever the umask, an existing file
// tightened before it is emptied, symbolic links followed, and the failure texts.
// POSIX only: it checks permission bits and file owners; the Windows access list is
// tested in fs_windows_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/fs.h"
#include "platform/owner_file.h"
#include "support/env.h"
#include "support/process.h"

namespace ks::platform {
namespace {

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

TEST(WriteOwnerOnly, NewFileIs600WhateverTheUmask) {
  test::TempDir dir;
  for (mode_t mask : {mode_t{0000}, mode_t{0022}, mode_t{0077}, mode_t{0277}}) {
    ScopedUmask um(mask);
    std::string path = dir / ("new" + std::to_string(mask));
    ASSERT_TRUE(WriteOwnerOnly(path, "secret\n"));
    EXPECT_EQ(test::FileMode(path), 0600) << "umask " << mask;
    EXPECT_EQ(test::ReadFile(path), "secret\n");
  }
}

TEST(WriteOwnerOnly, ExistingFileLosesGroupAndOtherBitsAndIsReplaced) {
  test::TempDir dir;
  struct Case {
    mode_t before;
    int after;
  } cases[] = {{0644, 0600}, {0666, 0600}, {0755, 0700}, {0600, 0600}, {04755, 0700}};
  for (const Case& c : cases) {
    std::string path = dir / "existing";
    test::WriteFile(path, "a much longer old content than the new one\n");
    ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
    ASSERT_TRUE(WriteOwnerOnly(path, "new"));
    EXPECT_EQ(test::FileMode(path), c.after) << std::oct << c.before;
    EXPECT_EQ(test::ReadFile(path), "new");
  }
}

TEST(WriteOwnerOnly, FollowsSymbolicLinks) {
  test::TempDir dir;
  test::WriteFile(dir / "target", "old");
  ASSERT_EQ(::chmod((dir / "target").c_str(), 0644), 0);
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  ASSERT_TRUE(WriteOwnerOnly(dir / "link", "via link"));
  EXPECT_EQ(test::ReadFile(dir / "target"), "via link");
  EXPECT_EQ(test::FileMode(dir / "target"), 0600);

  // A link to a file that does not exist yet creates that file.
  ASSERT_EQ(::symlink((dir / "later").c_str(), (dir / "dangling").c_str()), 0);
  ASSERT_TRUE(WriteOwnerOnly(dir / "dangling", "made"));
  EXPECT_EQ(test::ReadFile(dir / "later"), "made");
  EXPECT_EQ(test::FileMode(dir / "later"), 0600);
}

TEST(WriteOwnerOnly, NonRegularFileIsWrittenAsIs) {
  // A pipe of our own, read from the other end: its mode must stay as it was.
  test::TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(WriteOwnerOnly(fifo, "through"));
  char buf[16] = {};
  EXPECT_EQ(::read(reader, buf, sizeof buf), 7);
  EXPECT_EQ(std::string(buf, 7), "through");
  ::close(reader);
  EXPECT_EQ(test::FileMode(fifo), 0644);
}

TEST(WriteOwnerOnly, RefusesAnotherUsersFile) {
  KS_REQUIRE_ROOT("needs root to give a file to another user");
  test::TempDir dir;
  const std::string path = dir / "theirs";
  test::WriteFile(path, "their content\n");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  auto r = WriteOwnerOnly(path, "secret");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "open " + path + ": owned by another user");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(test::ReadFile(path), "their content\n");
}

TEST(WriteOwnerOnly, RefusesAnotherUsersPipeWithoutWaitingForItsReader) {
  KS_REQUIRE_ROOT("needs root to give a pipe to another user");
  test::TempDir dir;
  const std::string fifo = dir / "theirs.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);
  ASSERT_EQ(::chown(fifo.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::symlink(fifo.c_str(), (dir / "link").c_str()), 0);
  // Without a reader an open for writing would wait: the refusal comes first.
  for (const std::string& path : {fifo, dir / "link"}) {
    auto r = WriteOwnerOnly(path, "secret");
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().Text(), "open " + path + ": owned by another user");
  }
  // With its reader there, the reader gets nothing.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto r = WriteOwnerOnly(fifo, "secret");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "open " + fifo + ": owned by another user");
  char buf[16];
  EXPECT_EQ(::read(reader, buf, sizeof buf), 0);  // no writer ever opened it
  ::close(reader);
  EXPECT_EQ(test::FileMode(fifo), 0666);
}

TEST(WriteOwnerOnly, Failures) {
  test::TempDir dir;
  auto r = WriteOwnerOnly(dir.path(), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "open " + dir.path() + ": is a directory");

  r = WriteOwnerOnly(dir / "no/such/dir", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "open " + (dir / "no/such/dir") + ": no such file or directory");
  EXPECT_TRUE(IsNotExist(r.error()));
}

}  // namespace
}  // namespace ks::platform
