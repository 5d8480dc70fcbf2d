// Background programs and a raw agent client for the ssh-agent tests.
#include "support/agent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ks::test {

// Runs a child process whose standard error goes to a file, and exchanges length-prefixed frames
// with a Unix socket. WaitForErr and Wait share pid_ and status_: whichever reaps the child stores
// its status and sets pid_ to -1, so that Signal and the destructor no longer touch a pid the
// system may have reused. The Wire helpers and Message build the bytes for AgentConn::Send, and
// Reply returns a frame with its length still in front.
Background::Background(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::optional<std::string>>& env)
    : errFile_(dir_ / "stderr") {
  std::vector<std::string> envStore = ChildEnv(env), argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  // These arrays point into the strings' own buffers, so they are filled only once both vectors
  // have their final size; growing a vector afterwards could leave the pointers dangling.
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  SpawnSignals signals;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int rc = posix_spawn(&pid_, program.c_str(), &fa, signals.get(), argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
}

Background::~Background() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string Background::Err() const { return FileExists(errFile_) ? ReadFile(errFile_) : ""; }

bool Background::WaitForErr(const std::string& text, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (Err().find(text) != std::string::npos) return true;
    if (pid_ > 0) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid_ = -1;
        // Reads the file once more, since the program may have written the text between the check
        // above and its exit.
        return Err().find(text) != std::string::npos;
      }
    } else {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void Background::Signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

int Background::Wait(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0) {
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid_ = -1;
      break;
    }
    // Past the deadline the loop goes on until waitpid has reaped the killed child, so a timeout
    // normally yields 128 + 9 = 137.
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid_, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

FixtureKey LoadFixtureKey(const std::string& name) {
  const std::string base =
      std::string(KESTROVA_SOURCE_DIR) + "/tests/fixtures/agent/" + name + "_key";
  FixtureKey k;
  k.privateKey = ReadFile(base);
  std::istringstream pub(ReadFile(base + ".pub"));
  pub >> k.type >> k.base64;
  return k;
}

AgentConn::AgentConn(const std::string& socketPath) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("cannot connect to " + socketPath);
  }
}

AgentConn::~AgentConn() {
  if (fd_ >= 0) ::close(fd_);
}

bool AgentConn::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the test
    // process. A short send continues from done.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

namespace {
bool readExactly(int fd, char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    pollfd p{fd, POLLIN, 0};
    // The 20 seconds apply to each wait for more data, not to the whole read.
    if (::poll(&p, 1, 20000) <= 0) return false;
    const ssize_t r = ::read(fd, buf + done, n - done);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}
}  // namespace

std::optional<std::string> AgentConn::Reply() {
  char len[4];
  if (!readExactly(fd_, len, 4)) return std::nullopt;
  // The length is big-endian: 00 00 01 02 gives 258. Going through uint8_t first keeps a signed
  // char from sign-extending bytes of 0x80 and above.
  const uint32_t n = (uint32_t(uint8_t(len[0])) << 24) | (uint32_t(uint8_t(len[1])) << 16) |
                     (uint32_t(uint8_t(len[2])) << 8) | uint32_t(uint8_t(len[3]));
  std::string body(n, '\0');
  if (!readExactly(fd_, body.data(), n)) return std::nullopt;
  return std::string(len, 4) + body;
}

bool AgentConn::ClosedByAgent(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char c;
  // End of file also makes poll report the socket, so only the read tells a close from an arriving
  // byte, which gives false.
  return ::read(fd_, &c, 1) <= 0;
}

std::string WireU32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string WireString(const std::string& s) { return WireU32(uint32_t(s.size())) + s; }
// The length counts the type byte too: a payload of "abc" is framed with length 4.
std::string Message(uint8_t type, const std::string& payload) {
  return WireU32(uint32_t(payload.size() + 1)) + char(type) + payload;
}

}  // namespace ks::test
