// Helpers for the ssh-agent tests: the agent (or any long-running program) started in the
// background with its standard error kept in a file, keys from the committed fixtures, and a
// raw client of the agent protocol for the cases ssh-add cannot send.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace ks::test {

// A program running in the background; SIGKILLed when the object dies, if still running.
class Background {
 public:
  Background(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::optional<std::string>>& env);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Waits until standard error holds `text` (true) or the program ended or time ran out.
  bool WaitForErr(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::string Err() const;
  void Signal(int sig);
  // Waits for the end (SIGKILL after the timeout) and gives the exit status, 128 + signal
  // when a signal ended it.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  pid_t Pid() const { return pid_; }

 private:
  TempDir dir_;
  std::string errFile_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// A committed fixture key: its private text and its public line's type and Base64.
struct FixtureKey {
  std::string privateKey;
  std::string type;
  std::string base64;
};
FixtureKey LoadFixtureKey(const std::string& name);  // "ed25519" for ed25519_key

// One connection to an agent socket speaking raw bytes.
class AgentConn {
 public:
  explicit AgentConn(const std::string& socketPath);
  ~AgentConn();
  AgentConn(const AgentConn&) = delete;
  AgentConn& operator=(const AgentConn&) = delete;

  // Sends bytes as they are; false when the agent closed the connection.
  bool Send(const std::string& bytes);
  // One whole reply (length included), or nullopt when the connection ends first.
  std::optional<std::string> Reply();
  // True when the agent closes the connection within the timeout (nothing else arrives).
  bool ClosedByAgent(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  int fd_ = -1;
};

// A framed message: 32-bit length, the type byte and the payload.
std::string Message(uint8_t type, const std::string& payload = "");
std::string WireString(const std::string& s);
std::string WireU32(uint32_t v);

}  // namespace ks::test
