// Memory of a running ssh-agent over many sign requests: asks the agent at SOCKET for its
// keys, signs with each in turn N times over (one request at a time, like ssh does), and
// prints the agent's resident set size (VmRSS of process PID) after a warm-up and at the end.
//   bench-agent-signs SOCKET PID N
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The single connection to the agent, opened in main and shared by readAll and call. Requests and
// answers alternate on it, so an answer must be read whole before the next request goes out.
int fd = -1;

void die(const char* what) {
  std::fprintf(stderr, "bench-agent-signs: %s\n", what);
  std::exit(1);
}

// Big-endian, as the agent protocol writes its lengths: 258 becomes the bytes 0, 0, 1, 2.
std::string u32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
uint32_t getU32(const std::string& s, size_t at) {
  if (at + 4 > s.size()) die("short answer");
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

void readAll(char* p, size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    // A stream read may return fewer bytes than asked for, hence the loop; 0 (end of stream) and
    // -1 (error) both end the program.
    if (r <= 0) die("the agent closed the connection");
    p += r;
    n -= size_t(r);
  }
}

// Sends body behind its four-byte length and returns the answer without its length, so the message
// type is at index 0.
std::string call(const std::string& body) {
  const std::string msg = u32(uint32_t(body.size())) + body;
  if (::write(fd, msg.data(), msg.size()) != ssize_t(msg.size())) die("write failed");
  char len[4];
  readAll(len, 4);
  std::string reply(getU32(std::string(len, 4), 0), '\0');
  readAll(reply.data(), reply.size());
  return reply;
}

long rssKiB(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // strtol skips the blanks after the colon and stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  die("no VmRSS");
  // Not reached, since die exits, but die is not marked noreturn.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: bench-agent-signs SOCKET PID N");
  const std::string pid = argv[2];
  const long n = std::strtol(argv[3], nullptr, 10);
  fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("cannot connect");

  const std::string ids = call(std::string(1, '\x0b'));
  if (ids.empty() || ids[0] != '\x0c') die("no identities answer");
  std::vector<std::string> blobs;
  // Skips the type byte and the four-byte key count. With a 51-byte blob and a 4-byte comment, the
  // blob length is at 5, the comment length at 60 and the next key at 68.
  size_t at = 5;
  for (uint32_t i = 0, count = getU32(ids, 1); i < count; ++i) {
    const uint32_t bl = getU32(ids, at);
    blobs.push_back(ids.substr(at + 4, bl));
    at += 4 + bl;
    at += 4 + getU32(ids, at);  // comment
  }
  // The modulo in signRound also relies on this.
  if (blobs.empty()) die("the agent has no keys");

  const std::string data(64, 'd');
  long signs = 0;
  auto signRound = [&](long rounds) {
    for (long r = 0; r < rounds; ++r) {
      // signs runs on across both rounds, so the measured round continues the rotation of keys and
      // flags where the warm-up stopped.
      const std::string& blob = blobs[size_t(signs) % blobs.size()];
      const uint32_t flags = (signs % 3 == 0) ? 0 : (signs % 3 == 1 ? 2 : 4);
      const std::string reply = call("\x0d" + u32(uint32_t(blob.size())) + blob +
                                     u32(uint32_t(data.size())) + data + u32(flags));
      if (reply.empty() || reply[0] != '\x0e') die("a sign request failed");
      ++signs;
    }
  };
  // Lets first-use allocations happen before the baseline is read.
  signRound(200);
  const long before = rssKiB(pid);
  const auto t0 = std::chrono::steady_clock::now();
  signRound(n);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  const long after = rssKiB(pid);
  std::printf(
      "keys %zu, signs %ld in %lld ms; agent VmRSS after 200 warm-up signs %ld KiB, after %ld more "
      "%ld KiB (%+ld KiB)\n",
      blobs.size(), n, static_cast<long long>(ms), before, n, after, after - before);
  return 0;
}
