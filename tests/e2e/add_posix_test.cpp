// A new user's first import: a twenty-account transfer link whose codes are checked against
// oathtool.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "e2e/totp_vault.h"
#include "support/env.h"
#include "support/migration_link.h"
#include "support/process.h"

namespace ks::test {
namespace {

// Ties an account as it is encoded in the link to what is needed to ask both programs for its
// code.
struct Account {
  ExportedAccount exported;
  std::string query;      // what the user types to `totp`
  std::string algorithm;  // oathtool's name
  // The real number of digits, 6 or 8, whereas exported.digits holds the link's own code for it, 1
  // or 2.
  int digits;
};

std::string hexOf(std::string_view bytes) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    // Plain char may be signed, and a byte such as 0xde would then give a negative index after the
    // shift. As unsigned it splits into 13 and 14, giving "de".
    const auto c = static_cast<unsigned char>(ch);
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// The wall clock in whole seconds as the program reads it. std::time may lag it by a clock tick
// (it reads the coarse clock), which put a step boundary between the two readings unseen.
int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A Unix time as oathtool's --now reads it.
std::string utcText(int64_t unix) {
  const std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

TEST_F(AddTOTP, TwentyAccountsGiveTheCodesOathtoolGives) {
  const std::string tool = "/usr/bin/oathtool";
  KS_REQUIRE_TOOL(FileExists(tool), "oathtool not installed (scripts/install-deps installs it)");
  std::vector<Account> accounts;
  const char* issuers[] = {"GitHub", "", "Google", "AWS", "Dropbox", "", "Slack", "銀行"};
  for (int i = 0; i < 20; ++i) {
    ExportedAccount a;
    a.secret = Cat("secret-of-account-", i, std::string(static_cast<size_t>(i % 7), 'x'));
    const std::string issuer = issuers[i % 8];
    a.issuer = issuer.empty() ? "" : Cat(issuer, i);
    a.name = a.issuer.empty() ? Cat("user", i, "@example.com") : Cat(a.issuer, ":user", i);
    a.algorithm = static_cast<uint64_t>(1 + i % 3);
    a.digits = i % 4 == 3 ? 2 : 1;
    if (i == 13) {
      a.type = 1;
      a.counter = 7;
    }
    const std::string query = a.issuer.empty() ? Cat("user", i, "@example.com") : a.issuer;
    accounts.push_back({a, query,
                        a.algorithm == 1   ? "SHA1"
                        : a.algorithm == 2 ? "SHA256"
                                           : "SHA512",
                        a.digits == 2 ? 8 : 6});
  }
  std::vector<ExportedAccount> exported;
  for (const Account& a : accounts) exported.push_back(a.exported);

  RunResult r = v.Run({"add", "totp", MigrationLink(exported)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "已新增 20 個驗證碼到「個人」\n");

  for (const Account& a : accounts) {
    SCOPED_TRACE(a.query);
    if (a.exported.type == 1) {
      r = v.Run({"totp", a.query});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "kestrova: 計數型驗證碼（HOTP）不支援\n");
      continue;
    }
    // The code of the 30-second step both programs are asked in; asked again when a step
    // boundary falls between them.
    for (int attempt = 0; attempt < 3; ++attempt) {
      const int64_t before = nowSeconds();
      r = v.Run({"totp", a.query});
      const int64_t after = nowSeconds();
      if (before / 30 != after / 30) continue;
      ASSERT_EQ(r.status, 0) << r.err;
      RunResult want = ks::test::Run(tool, {Cat("--totp=", a.algorithm), "-d", Cat(a.digits),
                                            "--now", utcText(before), hexOf(a.exported.secret)});
      ASSERT_EQ(want.status, 0) << want.err;
      EXPECT_EQ(r.out, want.out);
      break;
    }
  }
}

}  // namespace
}  // namespace ks::test
