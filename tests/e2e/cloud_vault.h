// The vault of the aws and bt tests: AWS keys and BaoTa panels in alice's two vaults, logged in
// and unlocked once for the whole suite.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "base/json.h"
#include "e2e/unlocked_vault.h"
#include "support/json.h"
#include "support/process.h"
#include "support/service.h"

namespace ks::test {

// Adds complete and partial records to the default seed, then starts one UnlockedVault from it
// that the tests of a suite share, while each test gets its own TempDir.
inline json::Value CloudSeed() {
  json::Value s = DefaultSeed();
  AddSeedItem(
      s, kPersonalVaultName,
      J(R"({"type":"aws","title":"AWS 正式","access_key_id":"AKIAPROD","secret_access_key":"prod/secret+key","session_token":"tok<&>"})"));
  // The session token is present but empty here; the next record has no such field, nor a secret.
  AddSeedItem(
      s, kPersonalVaultName,
      J(R"({"type":"aws","title":"AWS 測試","access_key_id":"AKIATEST","secret_access_key":"test-secret","session_token":""})"));
  AddSeedItem(s, kPersonalVaultName,
              J(R"({"type":"aws","title":"AWS 半套","access_key_id":"AKIAHALF"})"));
  AddSeedItem(s, kPersonalVaultName,
              J(R"({"type":"login","title":"Mail Server","password":"pw"})"));
  AddSeedItem(
      s, kWorkVaultName,
      J(R"({"type":"baota","title":"香港","panel_url":"https://hk.example.com:8888//","api_key":"bt-key-hk"})"));
  AddSeedItem(s, kWorkVaultName, J(R"({"type":"baota","title":"東京","api_key":"bt-key-tokyo"})"));
  // The reverse of the record above: a panel address without a key.
  AddSeedItem(s, kWorkVaultName,
              J(R"({"type":"baota","title":"新加坡","panel_url":"https://sg"})"));
  return s;
}

class Cloud : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vault = std::make_unique<UnlockedVault>(CloudSeed()); }
  // Ends the vault with the suite instead of leaving it to static destruction at exit.
  static void TearDownTestSuite() { vault.reset(); }
  inline static std::unique_ptr<UnlockedVault> vault;
  TempDir dir;
};

}  // namespace ks::test
