// The POSIX half of the test service control: the service as a child process (posix_spawn,
// waitpid, signals) and loopback calls over BSD sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "base/strings.h"
#include "support/service.h"

// A positive pid_ means a child that has not yet been reaped. spawn() sets it, and ended(),
// WaitExit() and Stop() reset it to -1 once waitpid has collected the child, so that no later
// signal can reach a reused process ID. The result is kept in status_, which later calls return
// without waiting again. Loopback calls share none of this state: each opens its own connection
// and needs only the port.
extern char** environ;

namespace ks::test {

namespace {

class FD {
 public:
  explicit FD(int fd) : fd_(fd) {}
  ~FD() {
    if (fd_ >= 0) close(fd_);
  }
  FD(const FD&) = delete;
  FD& operator=(const FD&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// The reply ends where the peer closes the connection, so the request must lead the service to
// close it; an idle open connection ends in a recv error.
std::string detail::LoopbackExchange(int port, const std::string& request,
                                     const std::string& baseURL) {
  FD sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  // The 60 seconds bound each blocking send or recv, not the whole exchange.
  timeval tv{60, 0};
  setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("connect " + baseURL + ": " + std::strerror(errno));
  }
  size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that would end the test process.
    ssize_t n = send(sock.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("send: " + std::string(std::strerror(errno)));
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[65536];
  while (true) {
    ssize_t n = recv(sock.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("recv: " + std::string(std::strerror(errno)));
    if (n == 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  return raw;
}

std::string VaultService::servicePath(const std::string& path) const { return path; }

std::string VaultService::clientURL(const std::string& written) const { return written; }

// The client's OpenSSL reads SSL_CERT_FILE, which ClientEnv() names.
void VaultService::trustCA() const {}
void VaultService::untrustCA() {}

void VaultService::spawn(std::vector<std::string> args, const std::string& errFile) {
  args.insert(args.begin(), KESTROVA_SERVICE_BIN);
  SpawnSignals signals;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // This must follow the open of descriptor 1: both streams then share one file offset and do not
  // overwrite each other.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> argv;
  // The pointers lead into args, which must stay unchanged until posix_spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, KESTROVA_SERVICE_BIN, &fa, signals.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns its error number, so rc is reported rather than errno.
  if (rc != 0) {
    throw std::runtime_error(Cat("spawn ", KESTROVA_SERVICE_BIN, ": ", std::strerror(rc)));
  }
  pid_ = pid;
}

bool VaultService::ended() {
  int st = 0;
  if (pid_ > 0 && waitpid(pid_, &st, WNOHANG) == pid_) {
    pid_ = -1;
    // An exit code is kept as it is; death by a signal gives 128 plus its number, so SIGTERM (15)
    // gives 143.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
  }
  return pid_ <= 0;
}

// A timeout returns -1 and leaves pid_ set, so the caller can wait again or stop the child.
int VaultService::WaitExit(int timeoutMs) {
  if (pid_ <= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (r < 0 && errno != EINTR) {
      pid_ = -1;
      return status_;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int VaultService::Stop() {
  if (pid_ <= 0) return status_;
  kill(pid_, SIGTERM);
  // The pid_ test covers a wait that failed: WaitExit() may then return a negative status_
  // although no child is left to kill.
  if (WaitExit(15000) >= 0 || pid_ <= 0) return status_;
  kill(pid_, SIGKILL);
  int st = 0;
  while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  status_ = 128 + SIGKILL;
  return status_;
}

}  // namespace ks::test
