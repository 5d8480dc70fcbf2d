// What the run and inject tests share: a run of kestrova with no vault at all, and a vault
// logged in and unlocked once per suite whose items the references name.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "e2e/unlocked_vault.h"
#include "support/json.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/service.h"

namespace ks::test {

// Runs kestrova logged out: a state directory that does not exist and no server.
inline RunResult runWithoutVault(const TempDir& dir, const std::vector<std::string>& args,
                                 std::map<std::string, std::optional<std::string>> env = {}) {
  RunOptions o;
  o.env = IsolatedEnv(dir / "no-state", dir.path(), {.server = "http://127.0.0.1:1"});
  for (auto& [k, v] : env) o.env[k] = v;
  return Kestrova(args, o);
}

// The items the tests below read, in alice's personal vault and the shared one.
inline json::Value InjectionSeed() {
  json::Value s = DefaultSeed();
  AddSeedItem(s, kPersonalVaultName,
              J(R"({"type":"login","title":"GitHub","username":"octo","password":"gh-secret"})"));
  AddSeedItem(
      s, kPersonalVaultName,
      J(R"({"type":"login","title":"Database","password":"db pass=1 {{ ks://個人/GitHub/password }}"})"));
  AddSeedItem(s, kWorkVaultName,
              J(R"({"type":"login","title":"GitHub","username":"team","password":"team-secret"})"));
  return s;
}

class VaultInjection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vault = std::make_unique<UnlockedVault>(InjectionSeed()); }
  static void TearDownTestSuite() { vault.reset(); }
  inline static std::unique_ptr<UnlockedVault> vault;
  TempDir dir;
};

}  // namespace ks::test
