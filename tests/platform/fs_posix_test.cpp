// Files and paths: path cleaning and joining against a table of cases, the exact failure
// texts of the file operations, modes and the exclusive temporary files.
// POSIX only: POSIX path texts and errno texts, and permission bits; Windows path texts
// are in winpath_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "platform/fs.h"
#include "support/process.h"

namespace ks::platform {
namespace {

// Sets the process umask for one test and puts the old one back.
class ScopedUmask {
 public:
  // umask() returns the mask it replaces, so this one call both sets the new mask and saves the
  // old. The mask belongs to the whole process, not to the calling thread.
  explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// The cases are paths as text; none of them needs to exist. A ".." takes away the name before it,
// cannot climb above "/", and stays when a relative path has no name left: in "a/../../b/../c" the
// a and the b each cancel against a "..", which leaves "../c".
TEST(PathTest, CleanPath) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"abc", "abc"},
      {"a/b/../c", "a/c"},
      {"a/b/./c/", "a/b/c"},
      {"a//b", "a/b"},
      {"/../a", "/a"},
      {"/..", "/"},
      {"../../a", "../../a"},
      {"a/../..", ".."},
      {"a/../../b/../c", "../c"},
      {"./a", "a"},
      {"a/..", "."},
      {"/abc/def/../../..", "/"},
      {"abc/./../def", "def"},
      {"..a/b", "..a/b"},
      {".a", ".a"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << "in: " << c.in;
}

// Empty elements are dropped before joining and the result is cleaned, so "rel/./dir" with
// "../cli.json" loses dir and gives "rel/cli.json". Nothing but empty elements gives "", not the
// "." that CleanPath("") gives.
TEST(PathTest, JoinPath) {
  EXPECT_EQ(JoinPath("a", "b"), "a/b");
  EXPECT_EQ(JoinPath("a", "", "b"), "a/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
  EXPECT_EQ(JoinPath("", ""), "");
  EXPECT_EQ(JoinPath("/home/u/", ".kestrova"), "/home/u/.kestrova");
  EXPECT_EQ(JoinPath("rel/./dir", "../cli.json"), "rel/cli.json");
  EXPECT_EQ(JoinPath("/", "x"), "/x");
  EXPECT_EQ(JoinPath("a", "/b"), "a/b");
}

// The two functions treat a trailing slash differently: for "a/b/" DirName cuts at the last slash
// and gives "a/b", while BaseName ignores that slash and gives "b". Joining the two therefore does
// not give back such a path.
TEST(PathTest, DirAndBaseName) {
  struct Case {
    std::string_view in, dir, base;
  } cases[] = {
      {"a/b", "a", "b"},
      {"b", ".", "b"},
      {"/b", "/", "b"},
      {"/", "/", "/"},
      {"", ".", "."},
      {"a/b/", "a/b", "b"},
      {"a//b", "a", "b"},
      {"./x.tmp", ".", "x.tmp"},
      {"/a/./b/c", "/a/b", "c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirName(c.in), c.dir) << "in: " << c.in;
    EXPECT_EQ(BaseName(c.in), c.base) << "in: " << c.in;
  }
}

// The result climbs out of base with one ".." for each name that target does not share, then
// descends. From "/home/u" to "/srv/state/keys" only the root is shared, so two steps go up. Names
// are compared whole: "ab/cd" and "ab/cde" share just "ab".
TEST(PathTest, RelPath) {
  struct Case {
    std::string_view base, target, want;  // want "err" for a failure
  } cases[] = {
      {"/home/u", "/home/u/.kestrova/keys", ".kestrova/keys"},
      {"/home/u", "/home/u", "."},
      {"/home/u/", "/home/u/./", "."},
      {"/home/u", "/srv/state/keys", "../../srv/state/keys"},
      {"/a/b/c", "/a", "../.."},
      {"/", "/a/b", "a/b"},
      {"a/b", "a/c", "../c"},
      {".", "a", "a"},
      {".", "..", ".."},
      {"ab/cd", "ab/cde", "../cde"},
      {"a/b", "a/b/../c", "../c"},
      {"a/b/c/d/", "a/b/", "../.."},
      {"../../a/b", "../../a/b/c/d", "c/d"},
      {"../..", "..", "err"},
      {"/home/u", "rel", "err"},
      {"rel", "/abs", "err"},
      {"..", "a", "err"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = RelPath(c.base, c.target);
    // The failures are pairs with no answer in the text alone: one path absolute and the other
    // relative, or a base that climbs higher than the target, as from "../.." to "..", where the
    // name of the directory to descend into is unknown.
    if (c.want == "err") {
      ASSERT_FALSE(r) << c.base << " -> " << c.target;
      EXPECT_EQ(r.error().Text(), Cat("Rel: can't make ", c.target, " relative to ", c.base));
    } else {
      ASSERT_TRUE(r) << c.base << " -> " << c.target << ": " << r.error().Text();
      EXPECT_EQ(*r, c.want) << c.base << " -> " << c.target;
    }
  }
}

// The words are the system's own, with the capital at the start made small so that they can follow
// a prefix such as "open x: ". A C library that words one of these codes differently fails here.
TEST(FsTest, ErrnoTextIsLowerCased) {
  EXPECT_EQ(SystemErrorText(ENOENT), "no such file or directory");
  EXPECT_EQ(SystemErrorText(EACCES), "permission denied");
  EXPECT_EQ(SystemErrorText(EIO), "input/output error");
  EXPECT_EQ(SystemErrorText(ENOTEMPTY), "directory not empty");
}

TEST(FsTest, ReadFileAndNotExist) {
  test::TempDir dir;
  std::string missing = dir / "missing.json";
  Result<std::string> r = ReadFile(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "open " + missing + ": no such file or directory");
  EXPECT_TRUE(IsNotExist(r.error()));
  // Still recognised under a layer of context.
  EXPECT_TRUE(IsNotExist(Error::Wrap("讀取 x: ", r.error())));
  // The same words without an underlying file error do not count: the check must rest on what the
  // error carries, not on its text.
  EXPECT_FALSE(IsNotExist(Error("open x: no such file or directory")));

  // A missing parent directory is also "does not exist".
  EXPECT_TRUE(IsNotExist(ReadFile(dir / "no/such/file").error()));

  // A directory can be opened for reading on POSIX and fails only at the read, so the text starts
  // with "read" where a missing file's starts with "open".
  Result<std::string> d = ReadFile(dir.path());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Text(), "read " + dir.path() + ": is a directory");
  EXPECT_FALSE(IsNotExist(d.error()));
  ASSERT_NE(d.error().As<FileError>(), nullptr);
  EXPECT_EQ(d.error().As<FileError>()->code, EISDIR);

  std::string big(300000, 'x');
  // A zero byte in the middle shows that the content is taken by length and not cut as a C string
  // would be.
  big[12345] = '\0';
  test::WriteFile(dir / "big", big);
  Result<std::string> b = ReadFile(dir / "big");
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, big);
}

// A pipe holding data with its writing end closed, named by its /dev/fd path (data must fit
// in the pipe's buffer).
class FilledPipe {
 public:
  // Nothing reads while this loop writes, so data larger than the pipe's buffer would block here
  // forever. The writing end has to be closed afterwards, or a reader would wait for more instead
  // of seeing the end.
  explicit FilledPipe(const std::string& data) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    read_ = fds[0];
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fds[1], data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  }
  ~FilledPipe() {
    if (read_ >= 0) ::close(read_);
  }
  // The name holds only while this object lives, since the destructor closes the descriptor it
  // refers to.
  std::string path() const { return Cat("/dev/fd/", read_); }

 private:
  int read_ = -1;
};

TEST(FsTest, BoundedReads) {
  test::TempDir dir;
  for (const size_t max : {size_t{0}, size_t{10}, size_t{16383}, size_t{16384}, size_t{40000}}) {
    // Each bound is tried exactly and one byte over: with max 10, 10 bytes come back whole and 11
    // are an error, never a shortened result. A bound of 0 still accepts an empty source.
    for (const size_t size : {max, max + 1}) {
      const std::string data(size, 'b');
      test::WriteFile(dir / "f", data);
      FilledPipe pipe(data);
      for (const std::string& path : {dir / "f", pipe.path()}) {
        // A pipe is read once: each reader gets a fresh one.
        FilledPipe again(data);
        const std::string secretPath = path == pipe.path() ? again.path() : path;
        Result<std::string> plain = ReadFile(path, max);
        Result<SecretString> secret = ReadSecretFile(secretPath, max);
        const std::string where = Cat(path, " max ", max, " size ", size);
        if (size <= max) {
          ASSERT_TRUE(plain) << where << ": " << plain.error().Text();
          ASSERT_TRUE(secret) << where << ": " << secret.error().Text();
          EXPECT_EQ(*plain, data) << where;
          EXPECT_EQ(secret->view(), data) << where;
          continue;
        }
        ASSERT_FALSE(plain) << where;
        ASSERT_FALSE(secret) << where;
        EXPECT_EQ(plain.error().Text(), Cat("read ", path, ": more than ", max, " bytes"));
        EXPECT_EQ(secret.error().Text(), Cat("read ", secretPath, ": more than ", max, " bytes"));
        // The limit can be read from the typed error, so a caller need not parse the message.
        ASSERT_NE(plain.error().As<FileTooLarge>(), nullptr) << where;
        EXPECT_EQ(plain.error().As<FileTooLarge>()->limit, max);
        ASSERT_NE(secret.error().As<FileTooLarge>(), nullptr) << where;
      }
    }
  }
  // A source without an end.
  EXPECT_EQ(ReadFile("/dev/zero", 100000).error().Text(), "read /dev/zero: more than 100000 bytes");
  // A device has no useful size to check beforehand, so this returns only if the reader counts
  // what it gets and stops past the bound.
  EXPECT_EQ(ReadSecretFile("/dev/zero", 100000).error().Text(),
            "read /dev/zero: more than 100000 bytes");
}

TEST(FsTest, MapFile) {
  test::TempDir dir;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Empty, short, exactly one page (the padding then lies past the file's pages), larger.
  for (size_t size : {size_t{0}, size_t{5}, page, page * 3 + 17}) {
    SCOPED_TRACE(size);
    std::string data(size, 'x');
    // The letters change with the position (index 25 is z, 26 is a again), so bytes shifted or put
    // in the wrong place would show.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
    test::WriteFile(dir / "f", data);
    Result<std::shared_ptr<const MappedFile>> m = MapFile(dir / "f", 64);
    ASSERT_TRUE(m) << m.error().Text();
    const MappedFile& f = **m;
    EXPECT_EQ(f.text(), data);
    // The second argument of MapFile is the least room wanted after the text: 5 bytes with 64
    // asked for need a capacity of at least 69. All of that room must be readable and zero, which
    // the loop below checks byte by byte.
    ASSERT_GE(f.capacity(), size + 64);
    const char* p = f.text().data();
    for (size_t i = size; i < f.capacity(); ++i) ASSERT_EQ(p[i], '\0') << i;
  }

  // The mapping keeps the bytes it was opened with when the file is replaced by a rename.
  test::WriteFile(dir / "cache", "old bytes");
  Result<std::shared_ptr<const MappedFile>> old = MapFile(dir / "cache", 64);
  ASSERT_TRUE(old);
  test::WriteFile(dir / "next", "new bytes, longer");
  ASSERT_TRUE(Rename(dir / "next", dir / "cache"));
  EXPECT_EQ((*old)->text(), "old bytes");

  // Nor does a file shortened or rewritten in place change (or fault) what was read.
  const std::string big(page * 4, 'c');
  test::WriteFile(dir / "shrinks", big);
  Result<std::shared_ptr<const MappedFile>> before = MapFile(dir / "shrinks", 64);
  ASSERT_TRUE(before);
  // Touching a plain file mapping beyond the file's new end raises SIGBUS, so comparing all four
  // pages after this cut shows that the bytes no longer depend on the file.
  ASSERT_EQ(::truncate((dir / "shrinks").c_str(), 0), 0);
  test::WriteFile(dir / "shrinks", "short");
  EXPECT_EQ((*before)->text(), big);

  std::string missing = dir / "missing";
  Result<std::shared_ptr<const MappedFile>> r = MapFile(missing, 64);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "open " + missing + ": no such file or directory");
  EXPECT_TRUE(IsNotExist(r.error()));
  Result<std::shared_ptr<const MappedFile>> d = MapFile(dir.path(), 64);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Text(), "read " + dir.path() + ": is a directory");
}

TEST(FsTest, MakeDirs) {
  ScopedUmask um(022);
  test::TempDir dir;
  std::string deep = dir / "a/b/c";
  ASSERT_TRUE(MakeDirs(deep, Access::OwnerOnly));
  // The mode applies to each directory made on the way, not just to the last one.
  for (const char* p : {"a", "a/b", "a/b/c"}) EXPECT_EQ(test::FileMode(dir / p), 0700) << p;

  // Existing directories keep their modes; a repeat is no error.
  ASSERT_EQ(::chmod((dir / "a").c_str(), 0755), 0);
  ASSERT_TRUE(MakeDirs(dir / "a/b/d", Access::OwnerOnly));
  EXPECT_EQ(test::FileMode(dir / "a"), 0755);
  EXPECT_EQ(test::FileMode(dir / "a/b/d"), 0700);
  EXPECT_TRUE(MakeDirs(deep, Access::OwnerOnly));
  EXPECT_TRUE(MakeDirs(deep + "/", Access::OwnerOnly));

  test::WriteFile(dir / "file", "x");
  // An existing path is accepted only if it is a directory; a file there is an error even though
  // the name exists.
  Status s = MakeDirs(dir / "file", Access::OwnerOnly);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "mkdir " + (dir / "file") + ": not a directory");
  // The message names the element that is in the way.
  s = MakeDirs(dir / "file/sub", Access::OwnerOnly);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "mkdir " + (dir / "file") + ": not a directory");
}

TEST(FsTest, WriteFiles) {
  ScopedUmask um(022);
  test::TempDir dir;
  std::string p = dir / "f";
  ASSERT_TRUE(WriteFileExclusive(p, "one", Access::Readable));
  EXPECT_EQ(test::ReadFile(p), "one");
  EXPECT_EQ(test::FileMode(p), 0644);
  Status s = WriteFileExclusive(p, "two", Access::OwnerOnly);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "open " + p + ": file exists");
  EXPECT_EQ(test::ReadFile(p), "one");

  // The shorter text replaces "one" completely; without truncation the file would read "2ne". The
  // access argument matters only when the file is created, so it does not tighten one that is
  // already readable.
  ASSERT_TRUE(WriteFile(p, "2", Access::OwnerOnly));
  EXPECT_EQ(test::ReadFile(p), "2");
  EXPECT_EQ(test::FileMode(p), 0644);  // an existing file keeps its mode
  ASSERT_TRUE(WriteFile(dir / "g", "", Access::OwnerOnly));
  EXPECT_EQ(test::ReadFile(dir / "g"), "");
  EXPECT_EQ(test::FileMode(dir / "g"), 0600);

  // Writing does not create parent directories; MakeDirs has to come first.
  s = WriteFile(dir / "none/f", "x", Access::OwnerOnly);
  ASSERT_FALSE(s);
  EXPECT_TRUE(IsNotExist(s.error()));
}

TEST(FsTest, RemoveRenameStat) {
  test::TempDir dir;
  std::string a = dir / "a", b = dir / "b";
  test::WriteFile(a, "A");
  test::WriteFile(b, "B");

  Result<FileInfo> st = Stat(a);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->isRegular);
  EXPECT_FALSE(st->isDir);
  EXPECT_EQ(st->size, 1);
  st = Stat(dir.path());
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->isDir);
  EXPECT_FALSE(st->isRegular);

  // The target b already exists and is replaced without an error.
  ASSERT_TRUE(Rename(a, b));
  EXPECT_EQ(test::ReadFile(b), "A");
  EXPECT_FALSE(Exists(a));
  Status s = Rename(a, b);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "rename " + a + " " + b + ": no such file or directory");
  EXPECT_TRUE(IsNotExist(s.error()));

  st = Stat(a);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "stat " + a + ": no such file or directory");
  EXPECT_TRUE(IsNotExist(st.error()));

  ASSERT_TRUE(Remove(b));
  EXPECT_FALSE(Exists(b));
  // Removing something that is already gone is reported, not ignored; a caller that does not mind
  // tests the error with IsNotExist.
  s = Remove(b);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "remove " + b + ": no such file or directory");
  EXPECT_TRUE(IsNotExist(s.error()));

  // An empty directory goes; a full one stays with the reason.
  ASSERT_TRUE(MakeDirs(dir / "d/e", Access::OwnerOnly));
  // Remove does not descend into directories, so d/e has to go before d can.
  s = Remove(dir / "d");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "remove " + (dir / "d") + ": directory not empty");
  EXPECT_FALSE(IsNotExist(s.error()));
  EXPECT_TRUE(Remove(dir / "d/e"));
  EXPECT_TRUE(Remove(dir / "d"));

  EXPECT_TRUE(FsyncDir(dir.path()));
  s = FsyncDir(dir / "gone");
  ASSERT_FALSE(s);
  EXPECT_TRUE(IsNotExist(s.error()));
}

TEST(FsTest, ListDirIsSorted) {
  test::TempDir dir;
  for (const char* n : {"b", "a", "C", ".hidden", "a.pub"}) test::WriteFile(dir / n, "");
  ASSERT_TRUE(MakeDirs(dir / "sub", Access::OwnerOnly));
  Result<std::vector<std::string>> names = ListDir(dir.path());
  ASSERT_TRUE(names);
  // The order is by byte value: "." comes before capitals, capitals before small letters, and "a"
  // before the longer "a.pub". Hidden files and directories are listed, but "." and ".." are not.
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "C", "a", "a.pub", "b", "sub"}));
  EXPECT_TRUE(IsNotExist(ListDir(dir / "nope").error()));
}

TEST(FsTest, CreateTempNextTo) {
  // Even a umask that takes the owner's write bit leaves the file owner read-write.
  ScopedUmask um(0277);
  test::TempDir dir;
  std::string target = dir / "cli.json";
  std::set<std::string> seen;
  // The target's path is escaped first, so that the dot in "cli.json" matches only a dot. The name
  // must then be the target, ".tmp-" and 16 small hex digits.
  const std::regex name(std::regex_replace(target, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                        R"(\.tmp-[0-9a-f]{16})");
  for (int i = 0; i < 5; ++i) {
    Result<File> f = CreateTempNextTo(target);
    ASSERT_TRUE(f) << f.error().Text();
    EXPECT_TRUE(std::regex_match(f->path(), name)) << f->path();
    // Creating the file with mode 0600 under umask 0277 would leave 0400, so the mode cannot come
    // from the open call alone.
    EXPECT_EQ(test::FileMode(f->path()), 0600);
    // insert() gives false for a name already seen, so the five names must all differ, although
    // the earlier files still exist.
    EXPECT_TRUE(seen.insert(f->path()).second);
    // One megabyte is enough that a single write may take only part of it; WriteAll has to deliver
    // the whole.
    std::string data(1 << 20, 'k');
    ASSERT_TRUE(f->WriteAll(data));
    ASSERT_TRUE(f->Sync());
    ASSERT_TRUE(f->Close());
    EXPECT_FALSE(f->isOpen());
    // path() is still usable after Close, which a caller needs in order to rename or remove the
    // file.
    EXPECT_EQ(test::ReadFile(f->path()), data);
  }
  EXPECT_FALSE(Exists(target));

  Result<File> f = CreateTempNextTo(dir / "missing/cli.json");
  ASSERT_FALSE(f);
  EXPECT_TRUE(IsNotExist(f.error()));
  // The random digits at the end cannot be predicted, so only the start of the message is
  // compared: rfind with position 0 matches nowhere but at the beginning.
  EXPECT_EQ(f.error().Text().rfind("open " + (dir / "missing/cli.json.tmp-"), 0), 0u)
      << f.error().Text();
}

}  // namespace
}  // namespace ks::platform
