// Error texts that carry values from other people (another member's items, the server's
// messages) reach the terminal with every control character escaped: a shared item cannot
// retitle the window, clear the screen or hide text by way of an error message.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "e2e/unlocked_vault.h"
#include "support/json.h"
#include "support/process.h"
#include "support/service.h"

namespace ks::test {
namespace {

// ESC ] 0 ; PWNED BEL ESC [ 2 J: sets the window title, then clears the screen.
constexpr std::string_view kEvilAlgorithm = "%1b%5d0%3bPWNED%07%1b%5b2J";
constexpr std::string_view kAlgorithmError = "不支援的演算法 \\x1b]0;PWNED\\a\\x1b[2J";

json::Value seed() {
  json::Value s = DefaultSeed();
  AddSeedItem(
      s, kWorkVaultName,
      J(Cat(
          R"({"type":"totp","title":"Evil","totp":"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&algorithm=)",
          kEvilAlgorithm, R"("})")));
  AddSeedItem(s, kWorkVaultName, J(R"({"type":"login","title":"\u001b[31mRed\u0007"})"));
  AddSeedItem(s, kWorkVaultName, J(R"({"type":"login","title":"Twin\u001b[8m","password":"p"})"));
  AddSeedItem(s, kWorkVaultName, J(R"({"type":"login","title":"Twin\u001b[8m","password":"q"})"));
  return s;
}

bool hasControl(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\n') || c == 0x7f) return true;
  }
  return false;
}

TEST(ErrorTexts, ValuesFromOthersAreEscaped) {
  UnlockedVault vault(seed());
  TempDir dir;
  WriteFile(dir / "tmpl", "x={{ ks://工作/Evil/otp }}\n");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::string want;  // the whole standard error
  } cases[] = {
      {{"totp", "Evil"}, {}, Cat("kestrova: ", kAlgorithmError, "\n")},
      {{"get", "Evil", "--field", "otp"}, {}, Cat("kestrova: ", kAlgorithmError, "\n")},
      {{"read", "ks://工作/Evil/otp"}, {}, Cat("kestrova: ", kAlgorithmError, "\n")},
      {{"run", "--", "true"},
       {{"SECRET", "ks://工作/Evil/otp"}},
       Cat("kestrova: SECRET：", kAlgorithmError, "\n")},
      {{"inject", "-i", dir / "tmpl"}, {}, Cat("kestrova: ", kAlgorithmError, "\n")},
      {{"get", "Red", "--field", "nope"}, {}, "kestrova: 「\\x1b[31mRed\\a」沒有 nope 欄位\n"},
      {{"totp", "Red"}, {}, "kestrova: 「\\x1b[31mRed\\a」沒有設定驗證碼\n"},
  };
  for (const Case& c : cases) {
    RunOptions o;
    o.env = c.env;
    RunResult r = vault.Run(c.args, o);
    EXPECT_NE(r.status, 0) << c.args[0];
    EXPECT_EQ(r.err, c.want) << c.args[0] << " " << c.args[1];
    EXPECT_FALSE(hasControl(r.err)) << r.err;
  }

  // Two matches: the list names both, escaped, one per line.
  RunResult r = vault.Run({"get", "Twin"});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(hasControl(r.err)) << r.err;
  EXPECT_NE(r.err.find("Twin\\x1b[8m"), std::string::npos) << r.err;

  // The server's own message.
  vault.svc.Control(
      "inject", json::Value::Object(
                    {{"path_prefix", json::Value::String("/v1/vault/sync")},
                     {"status", json::Value::Int(500)},
                     {"body", json::Value::String(R"({"code":"x","message":"\u001b[2Jboom"})")}}));
  r = vault.Run({"sync"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kestrova: \\x1b[2Jboom\n");
}

}  // namespace
}  // namespace ks::test
