// The add totp tests' fixture: a vault with one secret in the shared vault and one only in
// the trash, and what the service stores and was sent.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "e2e/unlocked_vault.h"
#include "support/json.h"
#include "support/service.h"

namespace ks::test {

inline constexpr std::string_view kHelloB32 = "JBSWY3DPEHPK3PXP";  // "Hello!\xde\xad\xbe\xef"
inline const std::string kPersonal(kPersonalVaultID);
inline const std::string kWork(kWorkVaultID);

// Secrets of the seed: one on a login item of the shared vault, one only in the trash.
inline constexpr std::string_view kSharedSecret = "shared-vault-secret";
inline constexpr std::string_view kTrashedSecret = "trashed-secret";

inline json::Value AddTOTPSeed() {
  json::Value s = DefaultSeed();
  AddSeedItem(
      s, kWorkVaultName,
      J(R"({"type":"login","title":"Shared","totp":"otpauth://totp/S:x?secret=ONUGC4TFMQWXMYLVNR2C243FMNZGK5A"})"));
  AddSeedItem(s, kPersonalVaultName,
              J(R"({"type":"totp","title":"Old","totp":"ORZGC43IMVSC243FMNZGK5A"})"), "",
              /*trashed=*/true);
  return s;
}

class AddTOTP : public ::testing::Test {
 protected:
  AddTOTP() : v(AddTOTPSeed()) {}

  // The totp records of a vault as the service holds them, as "title|totp|username" lines in
  // byte order.
  std::vector<std::string> stored(const std::string& vault) {
    std::vector<std::string> out;
    for (const json::Value& item : v.svc.Items(vault)) {
      const json::Value& r = *item.Find("record");
      if (r.Find("trashed_at") != nullptr || r.Find("type")->AsString() != "totp") continue;
      const json::Value* user = r.Find("username");
      out.push_back(Cat(r.Find("title")->AsString(), "|", r.Find("totp")->AsString(), "|",
                        user != nullptr ? user->AsString() : "-"));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  size_t puts() {
    size_t n = 0;
    for (const json::Value& e : v.svc.Log()) n += e.Find("method")->AsString() == "PUT" ? 1u : 0u;
    return n;
  }

  UnlockedVault v;
};

}  // namespace ks::test
