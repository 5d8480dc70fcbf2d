// Child programs: exit statuses (a signal as 128 + N), the exact environment a child gets,
// the start-up failure texts, and Ctrl-C ignored by this process but not by its children.
// POSIX only: the children are POSIX shell tools and the statuses include signals.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/process.h"

namespace ks::platform {
namespace {

// The environment a child needs to find sh and env on this machine.
std::vector<std::string> pathOnly() { return {"PATH=" + Getenv("PATH").value_or("/usr/bin:/bin")}; }

// Sends this process's standard output to a file while it lives (the child inherits it).
class StdoutToFile {
 public:
  explicit StdoutToFile(const std::string& path) {
    saved_ = ::dup(1);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
  }
  ~StdoutToFile() {
    ::dup2(saved_, 1);
    ::close(saved_);
  }
  StdoutToFile(const StdoutToFile&) = delete;
  StdoutToFile& operator=(const StdoutToFile&) = delete;

 private:
  int saved_ = -1;
};

TEST(RunProgram, ExitStatusIsPassedOn) {
  struct Case {
    std::string script;
    int want;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    auto r = RunProgram({"sh", "-c", c.script}, pathOnly());
    ASSERT_TRUE(r) << c.script << ": " << r.error().Text();
    EXPECT_EQ(*r, c.want) << c.script;
  }
}

TEST(RunProgram, ChildSeesExactlyTheGivenEnvironmentAndArguments) {
  test::TempDir dir;
  // Two entries of one name are both handed over, in order, as given.
  std::vector<std::string> env = {"B=2", "A=1 with spaces", "EMPTY=", "A=again", "U=統一碼"};
  {
    StdoutToFile redirect(dir / "env.txt");
    auto r = RunProgram({"/usr/bin/env"}, env);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, 0);
  }
  EXPECT_EQ(test::ReadFile(dir / "env.txt"), "B=2\nA=1 with spaces\nEMPTY=\nA=again\nU=統一碼\n");

  {
    StdoutToFile redirect(dir / "args.txt");
    auto r = RunProgram({"printf", "[%s]", "a b", "", "--flag", "$HOME"}, pathOnly());
    ASSERT_TRUE(r) << r.error().Text();
  }
  EXPECT_EQ(test::ReadFile(dir / "args.txt"), "[a b][][--flag][$HOME]");
}

TEST(RunProgram, StartFailures) {
  test::TempDir dir;
  test::WriteFile(dir / "noexec", "#!/bin/sh\n");
  struct Case {
    std::string program, text;
    bool notFound;
  } cases[] = {
      {"kestrova-no-such-program",
       "exec: \"kestrova-no-such-program\": executable file not found in $PATH", true},
      {"", "exec: \"\": executable file not found in $PATH", true},
      {dir / "missing", "fork/exec " + (dir / "missing") + ": no such file or directory", false},
      {dir / "noexec", "fork/exec " + (dir / "noexec") + ": permission denied", false},
  };
  for (const Case& c : cases) {
    auto r = RunProgram({c.program}, pathOnly());
    ASSERT_FALSE(r) << c.program;
    EXPECT_EQ(r.error().Text(), c.text);
    const StartError* se = r.error().As<StartError>();
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(se->notFound, c.notFound) << c.program;
  }
}

TEST(Environ, ListsThisProcesssVariables) {
  Setenv("KESTROVA_PROCESS_TEST", "a=b");
  std::vector<std::string> env = Environ();
  Unsetenv("KESTROVA_PROCESS_TEST");
  EXPECT_EQ(std::count(env.begin(), env.end(), "KESTROVA_PROCESS_TEST=a=b"), 1);
}

// Runs body in a forked child (so the signal changes stay there) and returns its status.
int inChild(int (*body)()) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(IgnoreInterrupt, ThisProcessSurvivesAndTheChildStartsWithTheDefault) {
  // The child interrupts itself: with the default disposition it dies of SIGINT (130); had it
  // inherited "ignore", a non-interactive shell could not undo that and would exit 0.
  int status = inChild([] {
    IgnoreInterrupt();
    ::raise(SIGINT);  // ignored here
    auto r = RunProgram({"sh", "-c", "kill -INT $$; exit 0"}, pathOnly());
    return r ? (*r == 130 ? 42 : *r) : 1;
  });
  EXPECT_EQ(status, 42);
}

TEST(IgnoreInterrupt, AnInheritedIgnoreStaysForTheChild) {
  // Started with Ctrl-C ignored (a background job), the children keep it ignored too.
  int status = inChild([] {
    ::signal(SIGINT, SIG_IGN);
    IgnoreInterrupt();
    auto r = RunProgram({"sh", "-c", "kill -INT $$; exit 5"}, pathOnly());
    return r ? *r : 1;
  });
  EXPECT_EQ(status, 5);
}

}  // namespace
}  // namespace ks::platform
