// login in its Windows form: the device the login names is this Windows computer.
// winsock2.h before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "e2e/login_commands.h"
#include "support/process.h"

namespace ks::test {
namespace {

// The computer's host name as Winsock reports it.
std::string hostName() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return "";
  char buf[256] = {};
  const bool ok = gethostname(buf, sizeof buf) == 0;
  WSACleanup();
  return ok ? std::string(buf) : std::string();
}

TEST_F(Login, NamesThisWindowsDevice) {
  const std::string host = hostName();
  ASSERT_FALSE(host.empty());
  RunResult r = loginAlice();
  EXPECT_EQ(r.err, loggedInLine(kAliceEmail, svc.BaseURL()));
  EXPECT_EQ(r.status, 0);
  std::vector<json::Value> logins = logOf("/v1/auth/login");
  ASSERT_EQ(logins.size(), 1u);
  auto body = json::Parse(logins[0].Find("body")->AsString());
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->Find("device")->AsString(), Cat("kestrova CLI windows ", host));
}

}  // namespace
}  // namespace ks::test
