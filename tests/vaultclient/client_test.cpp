// The state directory: where it is, opening cli.json, the exact bytes and modes of the
// private files, their replacement through a temporary file, and Lock.
#include "vaultclient/client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "support/env.h"
#include "support/process.h"

namespace ks::vaultclient {
namespace {

using test::ScopedEnv;

// A listing that fails is reported as a test failure and then turned into an empty vector, so the
// calling test goes on without dereferencing an error. Callers compare the whole vector, so they
// depend on the order of the names as well as on the names themselves, and one leftover file is
// enough to fail them.
std::vector<std::string> listDir(const std::string& dir) {
  Result<std::vector<std::string>> names = platform::ListDir(dir);
  EXPECT_TRUE(names) << names.error().Text();
  return names ? *names : std::vector<std::string>{};
}

// A text as a regular expression that matches it alone.
std::string regexQuoted(const std::string& text) {
  // The class lists the regex metacharacters, and `$&` in the replacement stands for the matched
  // character, so each one gets a backslash in front: `a.b` becomes `a\.b`. Without this the dots
  // in a temporary path would match any character.
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// 2025-01-02T03:04:05.5+08:00
constexpr ks::Time kSampleTime{1735758245, 500000000, 8 * 3600};

Config sampleConfig() {
  Config c;
  c.Server = "https://x";
  c.Email = "a@b.c";
  c.UserID = "u1";
  c.AccessToken = "at<&>\u2028";
  c.RefreshToken = "rt";
  // The seconds count in UTC: 1735758245 is 2025-01-01T19:04:05Z, which the offset of 8 * 3600
  // moves to 03:04:05 on 2 January, and 500000000 ns gives the `.5`.
  c.ExpiresAt = kSampleTime;
  return c;
}

// The exact text expected for sampleConfig(): two-space indent, keys in this order, and no newline
// after the closing brace. A change in any of these fails the byte comparisons.
constexpr std::string_view kSampleText =
    "{\n"
    "  \"server\": \"https://x\",\n"
    "  \"email\": \"a@b.c\",\n"
    "  \"user_id\": \"u1\",\n"
    "  \"access_token\": \"at\\u003c\\u0026\\u003e\\u2028\",\n"
    "  \"refresh_token\": \"rt\",\n"
    "  \"expires_at\": \"2025-01-02T03:04:05.5+08:00\"\n"
    "}";

// KESTROVA_HOME wins and comes back without any cleaning of the path. Otherwise `.kestrova` is
// joined to HOME without doubling a trailing slash, and with HOME empty or unset the result is a
// relative path.
TEST(DirTest, FromEnvironment) {
  struct Case {
    std::optional<std::string> kestrovaHome, home;
    std::string want;
  } cases[] = {
      {"rel/./state/", "/home/u", "rel/./state/"},  // used unchanged
      {"/abs/x", std::nullopt, "/abs/x"},
      {"", "/home/u", "/home/u/.kestrova"},  // empty counts as unset
      {std::nullopt, "/home/u/", "/home/u/.kestrova"},
      {std::nullopt, "", ".kestrova"},
      {std::nullopt, std::nullopt, ".kestrova"},
  };
  for (const Case& c : cases) {
    // Both variables are overridden afresh for each case, so the result does not depend on the
    // environment the tests were started in.
    ScopedEnv k("KESTROVA_HOME", c.kestrovaHome);
    ScopedEnv h("HOME", c.home);
    EXPECT_EQ(Dir(), c.want) << "KESTROVA_HOME=" << c.kestrovaHome.value_or("<unset>")
                             << " HOME=" << c.home.value_or("<unset>");
  }
}

// A state directory that does not exist is the normal state before the first login, so Open
// succeeds with an empty, logged-out config instead of an error.
TEST(OpenTest, MissingDirectoryGivesEmptyConfig) {
  test::TempDir tmp;
  std::string dir = tmp / "state";
  Result<Client> c = Open(dir);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Dir, dir);
  EXPECT_FALSE(c->LoggedIn());
  EXPECT_EQ(c->Cfg.Server, "");
  EXPECT_EQ(c->Cfg.RefreshToken, "");
  EXPECT_TRUE(c->Cfg.ExpiresAt.IsZero());
  EXPECT_EQ(c->HTTP, nullptr);
  EXPECT_FALSE(test::FileExists(dir));  // opening creates nothing
}

// Unlike Dir(), the file paths are cleaned as text: `rel/./st/` loses its dot and trailing slash,
// and `/a/b/../c` becomes `/a/c`. None of these directories is created by the test.
TEST(OpenTest, Paths) {
  Client c;
  c.Dir = "rel/./st/";
  EXPECT_EQ(c.configPath(), "rel/st/cli.json");
  EXPECT_EQ(c.cachePath(), "rel/st/cache.json");
  EXPECT_EQ(c.sessionPath(), "rel/st/session.json");
  c.Dir = "/a/b/../c";
  EXPECT_EQ(c.sessionPath(), "/a/c/session.json");
}

// An empty object is a valid config that is simply not logged in. In the second text the unknown
// key `extra`, with its nested array and object, must be passed over without an error.
TEST(OpenTest, ReadsConfig) {
  test::TempDir tmp;
  test::WriteFile(tmp / "cli.json", "{}");
  Result<Client> c = Open(tmp.path());
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_FALSE(c->LoggedIn());

  test::WriteFile(
      tmp / "cli.json",
      R"({"server":"https://s","email":"e@x","user_id":"u","access_token":"a",)"
      R"("refresh_token":"r","expires_at":"2025-01-02T03:04:05.5+08:00","extra":[1,{}]})");
  // Open reads the file again on each call, so the new content shows up in a new Client.
  c = Open(tmp.path());
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_TRUE(c->LoggedIn());
  EXPECT_EQ(c->Cfg.Server, "https://s");
  EXPECT_EQ(c->Cfg.Email, "e@x");
  EXPECT_EQ(c->Cfg.UserID, "u");
  EXPECT_EQ(c->Cfg.AccessToken, "a");
  EXPECT_EQ(c->Cfg.RefreshToken, "r");
  EXPECT_EQ(c->Cfg.ExpiresAt.sec, kSampleTime.sec);
  EXPECT_EQ(c->Cfg.ExpiresAt.nsec, kSampleTime.nsec);
  EXPECT_EQ(c->Cfg.ExpiresAt.offset, kSampleTime.offset);
}

// The access token is set in all four cases, which shows that it has no say in LoggedIn().
TEST(OpenTest, LoggedInNeedsServerAndRefreshToken) {
  struct Case {
    const char* server;
    const char* refresh;
    bool want;
  } cases[] = {{"s", "r", true}, {"", "r", false}, {"s", "", false}, {"", "", false}};
  for (const Case& c : cases) {
    Client cl;
    cl.Cfg.Server = c.server;
    cl.Cfg.RefreshToken = c.refresh;
    cl.Cfg.AccessToken = "a";
    EXPECT_EQ(cl.LoggedIn(), c.want) << c.server << "/" << c.refresh;
  }
}

TEST(OpenTest, BadFileFailsWithPath) {
  test::TempDir tmp;
  const std::string path = tmp / "cli.json";
  // Each failure to load cli.json must begin with this prefix, so the user learns which file to
  // look at.
  const std::string prefix = "讀取 " + path + ": ";

  test::WriteFile(path, R"({"server":"https://s","expires_at":"tomorrow"})");
  Result<Client> c = Open(tmp.path());
  ASSERT_FALSE(c);
  // The cause follows the prefix word for word and quotes the offending value.
  EXPECT_EQ(c.error().Text(), prefix + "parsing time \"tomorrow\" as RFC 3339: bad syntax");

  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"not JSON", "{\"server\":"},
      {"trailing text", "{} x"},
      {"server not text", R"({"server":5})"},
      {"date-time not text", R"({"expires_at":5})"},
      {"not an object", "[1]"},
  };
  // For these contents only the prefix and the presence of some cause after it are checked, so the
  // JSON reader's own wording can change freely.
  for (const Case& tc : cases) {
    test::WriteFile(path, tc.content);
    c = Open(tmp.path());
    ASSERT_FALSE(c) << tc.name;
    const std::string& text = c.error().Text();
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << tc.name << ": " << text;
    EXPECT_GT(text.size(), prefix.size()) << tc.name;
    // Open treats a missing file as an empty config, so a damaged file must not pass for a missing
    // one, or a broken login would look like a logged-out state.
    EXPECT_FALSE(IsNotExist(c.error())) << tc.name;
  }

  // A cli.json that cannot be read.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // A directory at the file's path makes the read fail for root too, which taking away permission
  // bits would not.
  ASSERT_TRUE(platform::MakeDirs(path, platform::Access::OwnerOnly));
  c = Open(tmp.path());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), prefix + "read " + path + ": is a directory");
}

// Fixes the umask at 022 for each test, because the expected modes depend on it: a directory made
// with 0777 comes out as 0755. The umask belongs to the whole process, so TearDown puts the old
// one back for the tests that follow.
class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override { old_ = ::umask(022); }
  void TearDown() override { ::umask(old_); }
  test::TempDir tmp_;
  // decltype does not evaluate its operand, so this only names umask's return type and leaves the
  // mask alone.
  decltype(::umask(0)) old_ = 0;
};

// Neither `a` nor `a/b` exists yet, so saveConfig has to create both, each with mode 0700.
TEST_F(SaveTest, ConfigBytesAndModes) {
  Client c;
  c.Dir = tmp_ / "a/b";
  c.Cfg = sampleConfig();
  ASSERT_TRUE(c.saveConfig());
  const std::string path = tmp_ / "a/b/cli.json";
  EXPECT_EQ(test::ReadFile(path), kSampleText);
  EXPECT_EQ(test::FileMode(path), 0600);
  EXPECT_EQ(test::FileMode(tmp_ / "a"), 0700);
  EXPECT_EQ(test::FileMode(tmp_ / "a/b"), 0700);
  // With cli.json as the sole entry, the temporary file used for the write is known to be gone.
  EXPECT_EQ(listDir(c.Dir), std::vector<std::string>{"cli.json"});

  // The record's value form writes the same bytes.
  ASSERT_TRUE(writePrivate(tmp_ / "a/b/other.json", ToJSON(c.Cfg)));
  EXPECT_EQ(test::ReadFile(tmp_ / "a/b/other.json"), kSampleText);

  // It reads back to the same record.
  Result<Client> back = Open(c.Dir);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->Cfg.AccessToken, c.Cfg.AccessToken);
  EXPECT_EQ(back->Cfg.ExpiresAt.sec, kSampleTime.sec);
  EXPECT_EQ(back->Cfg.ExpiresAt.nsec, kSampleTime.nsec);
  EXPECT_EQ(back->Cfg.ExpiresAt.offset, kSampleTime.offset);
}

// Empty fields are written out, not left out, and an unset expiry becomes the year 1 timestamp,
// which must read back as IsZero().
TEST_F(SaveTest, EmptyConfigWritesZeroTime) {
  Client c;
  c.Dir = tmp_.path();
  ASSERT_TRUE(c.saveConfig());
  EXPECT_EQ(test::ReadFile(tmp_ / "cli.json"),
            "{\n"
            "  \"server\": \"\",\n"
            "  \"email\": \"\",\n"
            "  \"user_id\": \"\",\n"
            "  \"access_token\": \"\",\n"
            "  \"refresh_token\": \"\",\n"
            "  \"expires_at\": \"0001-01-01T00:00:00Z\"\n"
            "}");
  Result<Client> back = Open(c.Dir);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_TRUE(back->Cfg.ExpiresAt.IsZero());
}

// The owner-only mode applies to directories that the write itself creates. One that was there
// before keeps its 0755, while the file in it is still 0600.
TEST_F(SaveTest, ExistingDirectoryKeepsItsMode) {
  std::string dir = tmp_ / "state";
  ASSERT_TRUE(std::filesystem::create_directory(dir));  // 0777 less the umask 022
  ASSERT_TRUE(writePrivateText(dir + "/session.json", "{}"));
  EXPECT_EQ(test::FileMode(dir), 0755);
  EXPECT_EQ(test::FileMode(dir + "/session.json"), 0600);

  // Replacing an existing file of looser mode leaves an owner-only file.
  ASSERT_EQ(::chmod((dir + "/session.json").c_str(), 0644), 0);
  // The file is replaced, not rewritten in place, so the 0644 set above goes away with the old
  // file.
  ASSERT_TRUE(writePrivateText(dir + "/session.json", "{\"a\": 1}"));
  EXPECT_EQ(test::ReadFile(dir + "/session.json"), "{\"a\": 1}");
  EXPECT_EQ(test::FileMode(dir + "/session.json"), 0600);
  EXPECT_EQ(listDir(dir), std::vector<std::string>{"session.json"});
}

TEST_F(SaveTest, FailedRenameRemovesTheTemporaryFile) {
  // The target is a directory that is not empty, so the rename cannot replace it.
  const std::string target = tmp_ / "cli.json";
  ASSERT_TRUE(platform::MakeDirs(target, platform::Access::OwnerOnly));
  test::WriteFile(target + "/keep", "k");
  // A bystander file: the later listing shows that the cleanup takes away the temporary file and
  // nothing else.
  test::WriteFile(tmp_ / "other", "o");

  Status s = writePrivateText(target, "{}");
  ASSERT_FALSE(s);
  const std::string quoted = regexQuoted(target);
  // The error names both ends of the rename. The temporary name is the target plus `.tmp-` and 16
  // lowercase hex digits that differ from run to run, hence a pattern and not a fixed text.
  const std::regex want("rename " + quoted + R"(\.tmp-[0-9a-f]{16} )" + quoted +
                        ": is a directory");
  EXPECT_TRUE(std::regex_match(s.error().Text(), want)) << s.error().Text();
  EXPECT_EQ(listDir(tmp_.path()), (std::vector<std::string>{"cli.json", "other"}));
  EXPECT_EQ(listDir(target), std::vector<std::string>{"keep"});
  EXPECT_EQ(test::ReadFile(target + "/keep"), "k");
}

// `file` is a regular file, so no directory can be made below it. The error names that component,
// not the deeper `file/sub`, and nothing is left behind.
TEST_F(SaveTest, FailedDirectoryCreationIsReturned) {
  test::WriteFile(tmp_ / "file", "x");
  Status s = writePrivateText(tmp_ / "file/sub/cli.json", "{}");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "mkdir " + (tmp_ / "file") + ": not a directory");
  EXPECT_EQ(listDir(tmp_.path()), std::vector<std::string>{"file"});
}

// Whether a rename replaces a file that another handle holds open: POSIX systems do, and so
// does Windows' POSIX-semantics rename; where there is none (wine, FAT) the handle holds it up.
bool replacesAFileHeldOpen(const test::TempDir& tmp) {
  // Both files are made next to the same path and need different names, since one is renamed over
  // the other while `held` stays open.
  Result<platform::File> held = platform::CreateTempNextTo(tmp / "held");
  Result<platform::File> next = platform::CreateTempNextTo(tmp / "held");
  EXPECT_TRUE(held && next);
  if (!held || !next) return false;
  const std::string heldPath = held->path(), nextPath = next->path();
  // `next` is closed before the rename, so that the open handle on the destination is the one
  // thing that can hold it up.
  EXPECT_TRUE(next->Close());
  const bool replaced = static_cast<bool>(platform::Rename(nextPath, heldPath));
  *held = platform::File();
  (void)platform::Remove(heldPath);
  (void)platform::Remove(nextPath);
  // Both names are removed before this point whatever the outcome, because the calling test ends
  // by expecting cache.json alone in the directory.
  return replaced;
}

// Two writers replace one file while a reader reads it at a command's pace. The reader sees
// one whole text or the other every time. Where a file held open is replaced, no write fails;
// where a reader's handle holds the rename up, a write may fail once its patience runs out,
// and then only as a rename error that leaves a whole text in the file.
TEST_F(SaveTest, ConcurrentWritersNeverMixContents) {
  const bool replacesHeld = replacesAFileHeldOpen(tmp_);
  const std::string target = tmp_ / "cache.json";
  // The two texts differ greatly in length, 64 KiB against 11 bytes, and share no character, so a
  // partial or mixed file equals neither of them.
  const std::string a(64 * 1024, 'a');
  const std::string b = "{\"b\": true}";
  // The target must exist before the threads start, because the reader counts a failed read as a
  // bad one.
  ASSERT_TRUE(writePrivateText(target, b));
  const std::string quoted = regexQuoted(target);
  const std::regex renameFailure("rename " + quoted + R"(\.tmp-[0-9a-f]{16} )" + quoted + ": .+");

  // The writers stop after a few seconds, however slow the machine.
  const auto stopAt = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::atomic<bool> done{false};
  std::atomic<int> writes{0}, failures{0}, badFailures{0}, badReads{0};
  std::mutex mu;
  std::string failureText;  // the first failure's, to show
  auto writer = [&](const std::string& text) {
    // Up to 200 writes, cut short at the deadline. The `i == 0` test guarantees each writer at
    // least one write even if its thread starts after the deadline.
    for (int i = 0; i < 200 && (i == 0 || std::chrono::steady_clock::now() < stopAt); ++i) {
      writes++;
      Status s = writePrivateText(target, text);
      if (s) continue;
      failures++;
      Result<std::string> now = platform::ReadFile(target);
      const bool whole = now && (*now == a || *now == b);
      // A failed write is acceptable only if the file still holds one whole text and the error
      // comes from the rename. Anything else, such as a failure to create the temporary file,
      // counts as bad.
      if (!whole || !std::regex_match(s.error().Text(), renameFailure)) badFailures++;
      // The lock protects failureText, which both writers may set; the counters are atomic and
      // need none.
      std::lock_guard<std::mutex> lock(mu);
      if (failureText.empty()) failureText = s.error().Text();
    }
  };
  std::thread reader([&] {
    while (!done) {
      Result<std::string> got = platform::ReadFile(target);
      if (!got || (*got != a && *got != b)) badReads++;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // std::thread copies its arguments, so each writer has its own text, while the counters are
  // captured by reference and must outlive the joins below.
  std::thread t1(writer, a), t2(writer, b);
  t1.join();
  t2.join();
  // Set only after both writers have ended, so the reader covers the whole time of writing.
  // Joining the reader before setting it would never return.
  done = true;
  reader.join();
  RecordProperty("replaces_a_file_held_open", replacesHeld ? "yes" : "no");
  RecordProperty("writes", writes);
  RecordProperty("failed_writes", failures);

  EXPECT_EQ(badReads, 0);
  EXPECT_EQ(badFailures, 0) << failureText;
  // Zero failures can be demanded only where the probe showed that an open file can be replaced;
  // elsewhere the checks on badFailures and badReads carry the test.
  if (replacesHeld) {
    EXPECT_EQ(failures, 0) << failureText;
  }
  std::string final = test::ReadFile(target);
  EXPECT_TRUE(final == a || final == b) << final.size();
  EXPECT_EQ(listDir(tmp_.path()), std::vector<std::string>{"cache.json"});
}

// readJSON passes a missing file on as an error that IsNotExist recognises, so callers can tell
// absence from damage.
TEST(ReadJSONTest, MissingFileIsNotExist) {
  test::TempDir tmp;
  Result<json::Value> v = readJSON(tmp / "none.json");
  ASSERT_FALSE(v);
  EXPECT_TRUE(IsNotExist(v.error()));
  EXPECT_EQ(v.error().Text(), "open " + (tmp / "none.json") + ": no such file or directory");

  test::WriteFile(tmp / "x.json", R"({"k": [1, "two"]})");
  v = readJSON(tmp / "x.json");
  ASSERT_TRUE(v) << v.error().Text();
  ASSERT_NE(v->Find("k"), nullptr);
  EXPECT_EQ(v->Find("k")->Items().size(), 2u);
}

// Lock removes session.json and leaves cli.json, so the login itself survives.
TEST(LockTest, RemovesTheSessionFile) {
  test::TempDir tmp;
  Client c;
  c.Dir = tmp.path();
  test::WriteFile(tmp / "session.json", "{}");
  test::WriteFile(tmp / "cli.json", "{}");
  ASSERT_TRUE(c.Lock());
  EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"cli.json"});
  // Already locked, or no state directory at all.
  EXPECT_TRUE(c.Lock());
  c.Dir = tmp / "none";
  EXPECT_TRUE(c.Lock());

  c.Dir = tmp.path();
  // Creating `session.json/x` makes session.json a directory with an entry in it. A plain remove
  // must fail on it, and Lock must return that error, not count it as already locked.
  ASSERT_TRUE(platform::MakeDirs(tmp / "session.json/x", platform::Access::OwnerOnly));
  Status s = c.Lock();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "remove " + (tmp / "session.json") + ": directory not empty");
}

}  // namespace
}  // namespace ks::vaultclient
