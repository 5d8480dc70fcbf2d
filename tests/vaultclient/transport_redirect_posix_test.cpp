// The real transport (libcurl) and redirects, against a tiny canned-answer server on POSIX
// sockets and the local vault service.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/strings.h"
#include "service_transport.h"
#include "vaultclient/errors.h"
#include "vaultclient/login.h"
#include "vaultclient/transport.h"

namespace ks::vaultclient {
namespace {

// A loopback server that answers every request with the same canned response and counts
// the requests; for redirects, which the service does not make.
class CannedServer {
 public:
  explicit CannedServer(std::string response) : response_(std::move(response)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0) {
      throw std::runtime_error("canned server: cannot listen");
    }
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  std::string BaseURL() const { return Cat("http://127.0.0.1:", port_); }
  int Requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      std::string in;
      char buf[4096];
      // Reads the head and as much of a body as Content-Length announces.
      size_t need = std::string::npos;
      while (true) {
        ssize_t n = read(conn, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        size_t head = in.find("\r\n\r\n");
        if (head == std::string::npos) continue;
        if (need == std::string::npos) {
          need = head + 4;
          size_t cl = in.find("Content-Length: ");
          if (cl != std::string::npos && cl < head) need += std::stoul(in.substr(cl + 16));
        }
        if (in.size() >= need) break;
      }
      requests_++;
      std::string_view out = response_;
      while (!out.empty()) {
        ssize_t n = write(conn, out.data(), out.size());
        if (n <= 0) break;
        out.remove_prefix(static_cast<size_t>(n));
      }
      close(conn);
    }
  }

  std::string response_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

std::string redirectTo(int status, const std::string& location) {
  return Cat("HTTP/1.1 ", status, " Moved\r\nLocation: ", location,
             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST_F(ServiceTransport, RedirectLoopIsOffline) {
  CannedServer loop(redirectTo(302, "/again"));
  Status s = raw(client, loop.BaseURL(), "GET", "/start", "", nullptr, nullptr);
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().As<ErrOffline>(), nullptr);
  EXPECT_EQ(s.error().Text(),
            Cat("連不上伺服器：GET \"", loop.BaseURL(), "/start\": stopped after 10 redirects"));
  EXPECT_EQ(loop.Requests(), 11);
}

TEST_F(ServiceTransport, CrossOriginRedirects) {
  // The canned server sends requests on to the real service, another origin (port).
  CannedServer hop(redirectTo(307, Cat(svc.BaseURL(), "/v1/auth/login")));
  Status s = Login(client, hop.BaseURL(), test::kAliceEmail,
                   SecretString(std::string_view(test::kAliceLoginPassword)));
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().As<ErrOffline>(), nullptr);
  EXPECT_EQ(s.error().Text().find(test::kAliceLoginPassword), std::string::npos);
  EXPECT_TRUE(svc.Log().empty());  // the password never reached the other origin

  // A bearer request is refused as well; one that carries nothing secret may go.
  CannedServer account(redirectTo(302, Cat(svc.BaseURL(), "/v1/vault/account")));
  s = raw(client, account.BaseURL(), "GET", "/v1/vault/account", "tok", nullptr, nullptr);
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().As<ErrOffline>(), nullptr);
  EXPECT_TRUE(svc.Log().empty());
  s = raw(client, account.BaseURL(), "GET", "/v1/vault/account", "", nullptr, nullptr);
  ASSERT_FALSE(s.has_value());
  ASSERT_NE(s.error().As<APIError>(), nullptr);  // the service's own 401
  EXPECT_EQ(s.error().As<APIError>()->Status, 401);
  EXPECT_EQ(svc.Log().size(), 1u);
}

}  // namespace
}  // namespace ks::vaultclient
