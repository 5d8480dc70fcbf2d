// What the ssh tests share: the committed key fixtures, and the home directories and vaults
// that import ssh-config and add ssh start from.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "e2e/unlocked_vault.h"
#include "support/json.h"
#include "support/process.h"
#include "support/service.h"

namespace ks::test {

// The path starts at the source directory set by the build, so tests find the fixtures from any
// working directory. The final slash is needed because names are appended directly.
inline const std::string kFixtures = std::string(KESTROVA_SOURCE_DIR) + "/tests/fixtures/ssh/";
inline std::string fixture(const std::string& name) { return ReadFile(kFixtures + name); }
// Strips the end only: "key \r\n" becomes "key", while leading spaces and tabs stay.
inline std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}
// "type base64" of a fixture's .pub file.
inline std::string hostKey(const std::string& name) {
  std::string line = fixture(name + ".pub");
  // The inner find gives the first space, the outer one the second, and the cut falls there: "type
  // AAAA me" gives "type AAAA". A line without a comment would come back whole, newline included.
  return line.substr(0, line.find(' ', line.find(' ') + 1));
}

inline json::Value str(const std::string& s) { return json::Value::String(s); }

// ~/.ssh as the import reads it by default.
inline json::Value importSeed() {
  json::Value s = DefaultSeed();
  // Host and user equal those of the "old" block in ImportCommand's config, which is what makes
  // the import skip that block as already stored.
  AddSeedItem(
      s, kPersonalVaultName,
      J(R"({"type":"ssh","alias":"old","title":"old","host":"10.0.0.3","username":"admin"})"));
  return s;
}

class ImportCommand : public ::testing::Test {
 protected:
  ImportCommand() {
    const std::string ssh = home + "/.ssh";
    std::filesystem::create_directories(ssh + "/sub");
    // One block for each case: a key of its own with user and port, two hosts sharing a key, a
    // host already in the vault, and a key file that doesn't exist.
    WriteFile(ssh + "/config",
              "Host web\n  HostName 10.0.0.5\n  User root\n  Port 2222\n  IdentityFile "
              "~/.ssh/id_ed25519\n"
              "Host a\n  HostName 10.0.0.1\n  IdentityFile ~/.ssh/shared\n"
              "Host b\n  HostName 10.0.0.2\n  IdentityFile ~/.ssh/shared\n"
              "Host old\n  HostName 10.0.0.3\n  User admin\n"
              "Host nokey\n  HostName 10.0.0.4\n  IdentityFile ~/.ssh/absent\n");
    WriteFile(ssh + "/id_ed25519", fixture("ed25519_key"));
    WriteFile(ssh + "/id_ed25519.pub", fixture("ed25519_key.pub"));
    WriteFile(ssh + "/shared", fixture("ecdsa_key"));
    WriteFile(ssh + "/known_hosts", fixture("known_hosts"));
    // No line of kPlan names "deeper", so an import that went down into subfolders would show up
    // as an extra host.
    WriteFile(ssh + "/sub/config", "Host deeper\n  HostName 10.9.9.9\n");
  }

  std::vector<json::Value> personal() { return v.svc.Items(kPersonalVaultName); }

  // Keep v before home: members are built in this order, and home is derived from v.root. The
  // constructor body then fills the directory.
  UnlockedVault v{importSeed()};
  std::string home = v.root / "home";
};

// "+" marks a host to import and "=" one that is skipped. User and port appear only where the
// config sets them, and a missing key file doesn't stop its host from being imported.
inline constexpr std::string_view kPlan =
    "  + web                  root@10.0.0.5:2222  金鑰 id_ed25519，主機指紋 1 把\n"
    "  + a                    10.0.0.1  金鑰 shared\n"
    "  + b                    10.0.0.2  金鑰 shared\n"
    "  = old                  admin@10.0.0.3  沒有指定金鑰（已在保險箱，略過）\n"
    "  + nokey                10.0.0.4  找不到私鑰檔 absent\n";
// Four of the five blocks count, as "old" is skipped. The key used by both a and b counts once.
inline constexpr std::string_view kSummary =
    "已匯入 4 台主機、1 把共用金鑰。執行 kestrova ssh-config --write 讓 ssh "
    "直接使用；確認能連線後可以刪掉原本的私鑰檔。\n";

class AddSSHCommand : public ::testing::Test {
 protected:
  AddSSHCommand() {
    std::filesystem::create_directories(home + "/.ssh");
    // id_ed25519 has its public half beside it, but the encrypted id_rsa has none, so its public
    // key can't be read from a neighbouring file.
    WriteFile(home + "/.ssh/id_ed25519", fixture("ed25519_key"));
    WriteFile(home + "/.ssh/id_ed25519.pub", fixture("ed25519_key.pub"));
    WriteFile(home + "/.ssh/id_rsa", fixture("rsa_enc_key"));
  }
  std::vector<json::Value> records(std::string_view vault = kPersonalVaultName) {
    std::vector<json::Value> out;
    // Each item must hold a "record", since the result of Find is dereferenced unchecked.
    for (json::Value& item : v.svc.Items(vault)) out.push_back(*item.Find("record"));
    return out;
  }

  UnlockedVault v{DefaultSeed()};
  std::string home = v.root / "home";
};

}  // namespace ks::test
