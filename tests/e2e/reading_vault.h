// The vault of the list, get, read and totp tests: items of every kind in alice's two vaults,
// logged in and unlocked once for the whole suite.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "e2e/unlocked_vault.h"
#include "support/json.h"
#include "support/process.h"
#include "support/service.h"
#include "vaultcrypto/otp.h"

#define ID(n) "10000000-0000-4000-8000-0000000000" n

namespace ks::test {

inline constexpr std::string_view kCloudTOTP =
    "otpauth://totp/Cloud:me?secret=JBSWY3DPEHPK3PXP&issuer=Cloud";

inline json::Value ReadingSeed() {
  json::Value s = DefaultSeed();
  const std::string_view P = kPersonalVaultName, W = kWorkVaultName;
  AddSeedItem(
      s, W,
      J(R"({"type":"aws","title":"AWS <&>","access_key_id":"AKIA&<>","secret_access_key":"s"})"),
      ID("01"));
  AddSeedItem(
      s, P,
      J(R"({"type":"login","title":"GitHub","username":"octocat","password":"gh-pass","urls":["https://github.com/login"]})"),
      ID("02"));
  AddSeedItem(
      s, P,
      J(R"({"type":"login","title":"GitLab","password":"gl-pass","urls":[7,"https://gitlab.com"]})"),
      ID("03"));
  // A title that would clear the screen and reverse the text after it on a terminal.
  AddSeedItem(s, P, J(R"({"type":"note","title":"evil\u001b[2J\u202etxt","notes":"n"})"), ID("04"));
  AddSeedItem(
      s, P,
      J(R"({"type":"ssh","title":"網頁伺服器","alias":"Web 01","username":"deploy","host":"10.0.0.5","port":2222,"private_key":"KEY"})"),
      ID("05"));
  AddSeedItem(s, P,
              json::Value::Object({{"type", json::Value::String("totp")},
                                   {"title", json::Value::String("雲端 2FA")},
                                   {"totp", json::Value::String(std::string(kCloudTOTP))}}),
              ID("06"));
  AddSeedItem(
      s, P,
      J(R"({"type":"apikey","title":"API <&>","z":1,"api_key":"k<&>","n":2.50,"big":1e21,"i":9007199254740993,
            "custom":[{"value":"v","label":"L"}],"a":{"y":true,"b":null},"u":"\u2028"})"),
      ID("07"));
  AddSeedItem(
      s, P,
      J(R"({"type":"totp","title":"計數","totp":"otpauth://hotp/x?secret=JBSWY3DPEHPK3PXP&counter=1"})"),
      ID("08"));
  AddSeedItem(s, W,
              J(R"({"type":"wifi","title":"辦公室","ssid":"Office-5G","password":"wifi-pw"})"),
              ID("10"));
  AddSeedItem(s, P, J(R"({"type":"server","title":"Zeta","username":"z","password":"zp"})"),
              ID("11"));
  AddSeedItem(s, P, J(R"({"type":"login","title":"Old","password":"old"})"), ID("12"),
              /*trashed=*/true);
  return s;
}

// One logged-in, unlocked vault for every test of this file that only reads.
class Reading : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vault_ = new UnlockedVault(ReadingSeed()); }
  static void TearDownTestSuite() {
    delete vault_;
    vault_ = nullptr;
  }
  static RunResult run(const std::vector<std::string>& args) { return vault_->Run(args); }
  static UnlockedVault& vault() { return *vault_; }

 private:
  inline static UnlockedVault* vault_ = nullptr;
};

// The code of the "雲端 2FA" item at t.
inline std::string cloudCodeAt(std::chrono::system_clock::time_point t) {
  auto otp = vaultcrypto::ParseOTP(kCloudTOTP);
  if (!otp) throw std::runtime_error(otp.error().Text());
  const int64_t unix =
      std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  auto code = otp->codeAt(static_cast<uint64_t>(unix / 30));
  if (!code) throw std::runtime_error(code.error().Text());
  return *code;
}

}  // namespace ks::test
