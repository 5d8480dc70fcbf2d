// The login and logout tests' fixture: a local vault service and a temporary state directory
// and home, with kestrova run against them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/service.h"

namespace ks::test {

inline constexpr std::string_view kNextStep = "下一步：eval \"$(kestrova unlock)\"\n";

// The success message of a login.
inline std::string loggedInLine(std::string_view email, std::string_view server) {
  return Cat("已登入 ", email, "（", server, "）\n", kNextStep);
}

class Login : public ::testing::Test, protected Sandbox {
 protected:
  // Runs kestrova with the test's state directory and home, and without any server,
  // certificate file or session from the environment unless `env` gives one.
  RunResult run(const std::vector<std::string>& args, const std::string& in = "",
                const std::map<std::string, std::optional<std::string>>& env = {}) {
    RunOptions o;
    o.env = Sandbox::Env();
    for (const auto& [k, v] : env) o.env[k] = v;
    o.stdinData = in;
    return Kestrova(args, o);
  }
  RunResult loginAs(std::string_view email, std::string_view password, const std::string& server) {
    return run({"login", "--server", server, "--email", std::string(email), "--password-stdin"},
               Cat(password, "\n"));
  }
  RunResult loginAlice() { return loginAs(kAliceEmail, kAliceLoginPassword, svc.BaseURL()); }

  json::Value config() {
    auto v = json::Parse(ReadFile(state + "/cli.json"));
    if (!v) throw std::runtime_error("cli.json is not JSON");
    return std::move(*v);
  }
  std::string cfg(std::string_view key) {
    return std::string(config().Find(key)->AsString().view());
  }

  std::vector<json::Value> logOf(std::string_view path) {
    std::vector<json::Value> out;
    for (json::Value& e : svc.Log()) {
      if (e.Find("path")->AsString() == path) out.push_back(std::move(e));
    }
    return out;
  }

  VaultService svc{DefaultSeed()};
};

class Logout : public Login {};

}  // namespace ks::test
