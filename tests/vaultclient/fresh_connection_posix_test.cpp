// Token requests are never sent twice: a server that drops a request arriving on a kept-alive
// connection without answering it (as one does that closes idle connections) sees a refresh
// once, because token requests go on a connection of their own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "support/process.h"
#include "vaultclient/client.h"
#include "vaultclient/transport.h"

namespace ks::vaultclient {
namespace {

constexpr std::string_view kSessionBody =
    R"({"user":{"id":"u1","email":"a@example.com"},"access_token":"a2","refresh_token":"r2",)"
    R"("expires_at":"2030-01-01T00:00:00Z"})";

// Answers the first request of every connection (keeping the connection open) and closes a
// connection, unanswered, when a second request arrives on it. Counts requests by target.
class DropReusedServer {
 public:
  DropReusedServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0) {
      throw std::runtime_error("server: cannot listen");
    }
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~DropReusedServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (int c : conns_) shutdown(c, SHUT_RDWR);
    }
    for (std::thread& t : workers_) t.join();
  }
  DropReusedServer(const DropReusedServer&) = delete;
  DropReusedServer& operator=(const DropReusedServer&) = delete;

  std::string BaseURL() const { return Cat("http://127.0.0.1:", port_); }
  int Count(const std::string& requestLine) {
    std::lock_guard lock(mu_);
    return counts_[requestLine];
  }

 private:
  void acceptLoop() {
    while (true) {
      int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      std::lock_guard lock(mu_);
      conns_.push_back(conn);
      workers_.emplace_back([this, conn] { serve(conn); });
    }
  }

  // Reads one request (head and Content-Length body); its request line, or "" at the end.
  static std::string readRequest(int conn, std::string& in) {
    char buf[4096];
    size_t need = std::string::npos;
    while (true) {
      size_t head = in.find("\r\n\r\n");
      if (head != std::string::npos && need == std::string::npos) {
        need = head + 4;
        size_t cl = in.find("Content-Length: ");
        if (cl != std::string::npos && cl < head) need += std::stoul(in.substr(cl + 16));
      }
      if (need != std::string::npos && in.size() >= need) break;
      ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0) return "";
      in.append(buf, static_cast<size_t>(n));
    }
    std::string line = in.substr(0, in.find("\r\n"));
    in.erase(0, need);
    return line;
  }

  void serve(int conn) {
    std::string in;
    for (int n = 0;; ++n) {
      std::string line = readRequest(conn, in);
      if (line.empty()) break;
      {
        std::lock_guard lock(mu_);
        counts_[line.substr(0, line.rfind(' '))]++;
      }
      if (n > 0) break;  // a request on a reused connection: dropped unanswered
      const std::string out =
          Cat("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ",
              kSessionBody.size(), "\r\n\r\n", kSessionBody);
      if (write(conn, out.data(), out.size()) != static_cast<ssize_t>(out.size())) break;
    }
    close(conn);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> conns_;
  std::vector<std::thread> workers_;
  std::map<std::string, int> counts_;
};

TEST(FreshConnection, RefreshIsSentOnceWhenTheKeptConnectionIsDropped) {
  test::TempDir home;
  DropReusedServer server;
  Client c;
  c.Dir = home.path();
  c.Cfg.Server = server.BaseURL();
  c.Cfg.UserID = "u1";
  c.Cfg.AccessToken = "a1";
  c.Cfg.RefreshToken = "r1";
  // A first request leaves a kept-alive connection behind.
  ASSERT_TRUE(raw(c, c.Cfg.Server, "GET", "/v1/vault/account", "a1", nullptr, nullptr));
  Status s = refresh(c);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(server.Count("POST /v1/auth/refresh"), 1);
  EXPECT_EQ(c.Cfg.RefreshToken, "r2");
  // The same for a logout.
  ASSERT_TRUE(raw(c, c.Cfg.Server, "GET", "/v1/vault/account", "a2", nullptr, nullptr));
  const json::Value body = json::Value::Object({{"refresh_token", json::Value::String("r2")}});
  ASSERT_TRUE(raw(c, c.Cfg.Server, "POST", "/v1/auth/logout", "", &body, nullptr));
  EXPECT_EQ(server.Count("POST /v1/auth/logout"), 1);
}

}  // namespace
}  // namespace ks::vaultclient
