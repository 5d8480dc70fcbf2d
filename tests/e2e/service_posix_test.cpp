// The local vault service over HTTPS as OpenSSL's own client sees it: its address, the
// generated CA that the client trusts through SSL_CERT_FILE, and the plain control port.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "support/process.h"
#include "support/service.h"

namespace ks::test {
namespace {

constexpr std::string_view kUnauthorized =
    R"({"code":"unauthorized","message":"登入已失效，請重新登入"})";

std::string Str(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.Find(key);
  return v != nullptr && v->IsString() ? std::string(v->AsString().view()) : std::string();
}

TEST(ServiceTest, ServesHTTPSWithTheGeneratedCA) {
  VaultService svc(DefaultSeed(), {.tls = true, .args = {}});
  ASSERT_EQ(svc.BaseURL().rfind("https://127.0.0.1:", 0), 0u) << svc.BaseURL();
  std::string pem = ReadFile(svc.CAFile());
  EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  EXPECT_EQ(svc.ClientEnv().at("SSL_CERT_FILE"), svc.CAFile());
  std::string hostPort = svc.BaseURL().substr(std::string("https://").size());

  // The control port speaks plain HTTP and answers only /_control/.
  EXPECT_EQ(svc.Control("clear_log").IsObject(), true);
  HTTPReply api = HTTPCall(svc.ControlURL(), "GET", "/v1/vault/account");
  EXPECT_EQ(api.status, 404);

  RunOptions opts;
  opts.stdinData = "GET /v1/vault/account HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  opts.timeout = std::chrono::milliseconds(30000);
  RunResult trusted =
      ks::test::Run("openssl",
                    {"s_client", "-quiet", "-connect", hostPort, "-CAfile", svc.CAFile(),
                     "-verify_return_error", "-verify_ip", "127.0.0.1"},
                    opts);
  EXPECT_EQ(trusted.status, 0) << trusted.err;
  EXPECT_EQ(trusted.out.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << trusted.out;
  EXPECT_NE(trusted.out.find(std::string(kUnauthorized)), std::string::npos) << trusted.out;

  // Without the CA the certificate is not trusted.
  RunOptions noCA = opts;
  noCA.env["SSL_CERT_FILE"] = "/dev/null";
  noCA.env["SSL_CERT_DIR"] = "/nonexistent";
  RunResult untrusted = ks::test::Run(
      "openssl",
      {"s_client", "-quiet", "-connect", hostPort, "-verify_return_error", "-CAfile", "/dev/null"},
      noCA);
  EXPECT_NE(untrusted.status, 0);
  EXPECT_EQ(untrusted.out.find("HTTP/1.1"), std::string::npos);

  std::vector<json::Value> log = svc.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(Str(log[0], "path"), "/v1/vault/account");
}

}  // namespace
}  // namespace ks::test
