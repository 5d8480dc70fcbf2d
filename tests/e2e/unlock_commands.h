// The unlock tests' fixture: alice logged in against a local vault service, and the runs of
// a secret-reading command and of status with a given session.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "e2e/vault_fixture.h"

namespace ks::test {

// The template that the secret-reading command fills: it holds no reference.
inline constexpr std::string_view kTemplate = "純文字\n";

class Unlock : public VaultCommands {
 protected:
  void SetUp() override { login(); }
  RunResult readWith(const std::string& session) {
    return withSession({"inject"}, session, std::string(kTemplate));
  }
  std::string statusWith(const std::optional<std::string>& session) {
    RunResult r = run({"status"}, "", {{"KESTROVA_SESSION", session}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  std::string statusScreen(std::string_view vault) {
    return Cat("伺服器：", svc.BaseURL(), "\n帳號：", kAliceEmail, "\n保險箱：", vault, "\n");
  }
};

}  // namespace ks::test
