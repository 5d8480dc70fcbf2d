// Runs a program, or a function in a forked child, on a pseudo-terminal for tests of console
// behaviour: the child's standard input, output and error are the terminal, and it is the
// terminal's session leader, so Ctrl-C typed at the terminal reaches it as SIGINT.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ks::test {

class PtyProcess {
 public:
  using Env = std::map<std::string, std::optional<std::string>>;

  // Runs `program` with `args`; its environment is the test's own with the changes in env
  // (std::nullopt removes a variable). Throws std::runtime_error when it cannot start.
  static PtyProcess Spawn(const std::string& program, const std::vector<std::string>& args,
                          const Env& env = {});
  // Runs body in a forked child, which then ends with body's result as its exit status.
  static PtyProcess Fork(const std::function<int()>& body);

  PtyProcess(PtyProcess&& o) noexcept;
  PtyProcess& operator=(PtyProcess&&) = delete;
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;
  // Kills a child that is still running and closes the terminal.
  ~PtyProcess();

  // Types text at the terminal.
  void Write(std::string_view text);
  // Collects what the child writes until `needle` has appeared (true) or the time is up.
  bool ReadUntil(std::string_view needle,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything the terminal has shown so far (line ends as the terminal writes them: "\r\n").
  const std::string& Output() const { return output_; }

  // The terminal's current mode, and its mode from before the child started.
  struct termios Mode() const;
  const struct termios& InitialMode() const { return initialMode_; }
  // Waits until the terminal's echo is switched on or off (true) or the time is up.
  bool WaitForEcho(bool on, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  void Signal(int sig);
  // Waits for the child to end, collecting its output: its exit status, or 128 + the number
  // of the signal that ended it; -1 when it has not ended in time (it is then killed).
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  pid_t Pid() const { return pid_; }

 private:
  PtyProcess(int master, int slave, pid_t pid, const struct termios& initialMode)
      : master_(master), slave_(slave), pid_(pid), initialMode_(initialMode) {}
  // Reads whatever is available within `wait`; returns false when nothing was read.
  bool drain(std::chrono::milliseconds wait);

  int master_ = -1;
  int slave_ = -1;  // kept open so the terminal and its mode outlive the child
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  struct termios initialMode_ {};
  std::string output_;
};

}  // namespace ks::test
