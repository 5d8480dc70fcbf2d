// Runs a program for a test: arguments, environment, standard input in; standard output,
// standard error and exit status out. Also a temporary directory that removes itself.
#pragma once

#include <sys/types.h>
#if !defined(_WIN32)
#include <spawn.h>
#endif

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ks::test {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

// This process's environment with changes laid over it (std::nullopt removes a variable),
// as NAME=VALUE texts for a child; with clear, only PATH is kept from this process.
std::vector<std::string> ChildEnv(const std::map<std::string, std::optional<std::string>>& changes,
                                  bool clear = false);

// env with changes laid over it (std::nullopt removes a variable), as NAME=VALUE texts: the
// part of ChildEnv that is the same on every system.
std::vector<std::string> OverlayEnv(
    std::map<std::string, std::string> env,
    const std::map<std::string, std::optional<std::string>>& changes);

#if defined(_WIN32)
// The command line of program and args, each quoted only when CommandLineToArgvW needs it (a
// program path without spaces stays bare: wine starts a host program so named as it is).
std::string CommandLineOf(const std::string& program, const std::vector<std::string>& args);
#endif

struct RunOptions {
  // Environment of the child: the test's own environment with these changes; a value of
  // std::nullopt removes the variable.
  std::map<std::string, std::optional<std::string>> env;
  bool clearEnv = false;  // start from an empty environment instead (PATH is kept)
  std::string stdinData;
  bool closeStdin = false;  // no standard input at all (/dev/null when false and no data)
  std::string cwd;
  std::chrono::milliseconds timeout{60000};
  // Called with the child's process ID as soon as it has started, on the thread that runs
  // it: for a test that signals the child while it runs.
  std::function<void(pid_t)> started;
};

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& opts = {});

#if !defined(_WIN32)
// Spawn attributes that start a child with SIGPIPE at its default disposition, as a shell
// starts it, whatever this program was started with.
class SpawnSignals {
 public:
  SpawnSignals();
  ~SpawnSignals();
  SpawnSignals(const SpawnSignals&) = delete;
  SpawnSignals& operator=(const SpawnSignals&) = delete;
  // nullptr when the attributes could not be made (the child then inherits this process's).
  const posix_spawnattr_t* get() const { return ok_ ? &attr_ : nullptr; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};
#endif

// Runs the built kestrova binary.
RunResult Kestrova(const std::vector<std::string>& args, const RunOptions& opts = {});

// A fresh directory under the system's temporary directory, removed with its contents
// when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool FileExists(const std::string& path);
// Permission bits of a file (st_mode & 07777), or -1.
int FileMode(const std::string& path);
// s in single quotes for a shell: ' becomes '\\''.
std::string ShellQuote(const std::string& s);

}  // namespace ks::test
