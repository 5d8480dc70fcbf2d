// add and add totp as the built program against the local vault service: the report line,
// secrets already kept (active items of any vault, not the trash), --title, the checks that
// come before the input is read, read-only vaults, and a twenty-account transfer link whose
// codes are checked against oathtool.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "e2e/unlocked_vault.h"
#include "support/json.h"
#include "support/migration_link.h"
#include "support/process.h"
#include "support/service.h"

namespace ks::test {
namespace {

constexpr std::string_view kHelloB32 = "JBSWY3DPEHPK3PXP";  // "Hello!\xde\xad\xbe\xef"
const std::string kPersonal(kPersonalVaultID);
const std::string kWork(kWorkVaultID);

// Secrets of the seed: one on a login item of the shared vault, one only in the trash.
constexpr std::string_view kSharedSecret = "shared-vault-secret";
constexpr std::string_view kTrashedSecret = "trashed-secret";

json::Value seed() {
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
  AddTOTP() : v(seed()) {}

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

TEST_F(AddTOTP, TheSameLinkTwiceAddsNothingTheSecondTime) {
  const std::string link =
      MigrationLink({{.secret = "Hello!\xde\xad\xbe\xef", .name = "ACME:alice", .issuer = "ACME"}});
  RunResult r = v.Run({"add", "totp", link});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "已新增 1 個驗證碼到「個人」\n");
  r = v.Run({"add", "totp", link});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "已新增 0 個驗證碼到「個人」，1 個已存在略過\n");
  EXPECT_EQ(stored(kPersonal),
            (std::vector<std::string>{
                Cat("ACME|otpauth://totp/ACME:alice?issuer=ACME&secret=", kHelloB32, "|alice")}));

  // The new item is in the cache for the next command, also offline.
  v.svc.Stop();
  r = v.Run({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("ACME"), std::string::npos) << r.out;
}

TEST_F(AddTOTP, SecretsOfOtherVaultsCountAndTheTrashDoesNot) {
  const std::string link = MigrationLink({
      {.secret = std::string(kSharedSecret), .name = "s"},
      {.secret = std::string(kTrashedSecret), .name = "t", .issuer = "T"},
      {.secret = "new-secret", .name = "n@example.com", .issuer = "N"},
      {.secret = "new-secret", .name = "again"},
  });
  RunResult r = v.Run({"add", "totp", link, "--vault", "工作"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "已新增 2 個驗證碼到「工作」，2 個已存在略過\n");
  EXPECT_EQ(stored(kWork),
            (std::vector<std::string>{
                "N|otpauth://totp/N:n@example.com?issuer=N&secret=NZSXOLLTMVRXEZLU|n@example.com",
                "T|otpauth://totp/T:t?issuer=T&secret=ORZGC43IMVSC243FMNZGK5A|t",
            }));
  EXPECT_TRUE(stored(kPersonal).empty());
}

TEST_F(AddTOTP, TitleOnlyWhenExactlyOneItemIsSaved) {
  RunResult r = v.Run({"add", "totp", "--title", "我的 <帳號>", "jbsw y3dp ehpk 3pxp"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "已新增 1 個驗證碼到「個人」\n");
  // Three accounts, one of them kept already: the one new item takes the title.
  r = v.Run({"add", "totp", "--title", "一個",
             MigrationLink({{.secret = "Hello!\xde\xad\xbe\xef", .name = "dup"},
                            {.secret = "k", .name = "only"},
                            {.secret = std::string(kSharedSecret), .name = "s"}})});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "已新增 1 個驗證碼到「個人」，2 個已存在略過\n");
  // Two new items: the title is ignored without a word.
  r = v.Run({"add", "totp", "--title", "兩個",
             MigrationLink({{.secret = "a1", .name = "a"}, {.secret = "b1", .name = "b"}})});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "已新增 2 個驗證碼到「個人」\n");
  EXPECT_EQ(stored(kPersonal), (std::vector<std::string>{
                                   "a|otpauth://totp/a?secret=MEYQ|a",
                                   "b|otpauth://totp/b?secret=MIYQ|b",
                                   "一個|otpauth://totp/only?secret=NM|only",
                                   Cat("我的 <帳號>|otpauth://totp/?secret=", kHelloB32, "|-"),
                               }));
}

TEST_F(AddTOTP, UsageAndInputErrors) {
  const std::string usage =
      "用法：kestrova add totp <otpauth://…|otpauth-migration://…|Base32 金鑰> [--title T] "
      "[--vault NAME]\n"
      "  -title string\n"
      "    \t標題（只有金鑰時建議填）\n"
      "  -vault string\n"
      "    \t存到哪個保險箱（預設個人）\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {{"add"},
       "kestrova: 用法：kestrova add totp <otpauth://…> | kestrova add ssh --host H --key-file F\n",
       2},
      {{"add", "TOTP", kHelloB32.data()},
       "kestrova: 不認得的類型 \"TOTP\"（可以是 totp、ssh）\n",
       2},
      {{"add", "to\x1btp"}, "kestrova: 不認得的類型 \"to\\x1btp\"（可以是 totp、ssh）\n", 2},
      {{"add", "totp"},
       Cat(usage, "kestrova: 需要 otpauth 連結、Google Authenticator 轉移碼或 Base32 金鑰\n"),
       2},
      {{"add", "totp", "a", "b"},
       Cat(usage, "kestrova: 需要 otpauth 連結、Google Authenticator 轉移碼或 Base32 金鑰\n"),
       2},
      {{"add", "totp", "JBSWY3DP1"}, "kestrova: 驗證碼金鑰不是有效的 Base32\n", 1},
      {{"add", "totp", "otpauth-migration://x?data=A+A"}, "kestrova: 轉移碼資料損毀\n", 1},
      {{"add", "totp",
        MigrationLink(
            {{.secret = "k", .name = "a"}, {.secret = "j", .name = "b", .algorithm = 4}})},
       "kestrova: 不支援 MD5 驗證碼\n",
       1},
      // An account without a secret would give an item without codes: nothing is saved.
      {{"add", "totp",
        MigrationLink(Proto()
                          .Bytes(1, ExportedAccount{.secret = "k", .name = "a"}.Encode())
                          .Bytes(1, Proto().Bytes(2, "b").bytes)
                          .bytes)},
       "kestrova: 驗證碼金鑰不是有效的 Base32\n",
       1},
      {{"add", "totp", kHelloB32.data(), "--vault", "沒有"}, "kestrova: 找不到保險箱「沒有」\n", 1},
      {{"add", "totp", "otpauth-migration://offline"}, "已新增 0 個驗證碼到「個人」\n", 0},
  };
  for (const Case& c : cases) {
    RunResult r = v.Run(c.args);
    EXPECT_EQ(r.err, c.err) << c.args.back();
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(puts(), 0u);
}

TEST_F(AddTOTP, OfflineRefusesBeforeTheInputIsRead) {
  v.svc.Stop();
  for (const std::string& input : {std::string("not a secret!"), std::string(kHelloB32)}) {
    RunResult r = v.Run({"add", "totp", input, "--vault", "沒有"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("kestrova: 離線中，使用 ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(" 的快取\nkestrova: 離線中，不能新增\n")) << r.err;
  }
}

TEST_F(AddTOTP, AReadOnlyVaultSavesNothing) {
  v.svc.Control("add_vault", J(Cat(R"({"name":"唯讀","members":[{"email":")", kAliceEmail,
                                   R"(","role":"viewer"}]})")));
  v.svc.ClearLog();
  RunResult r = v.Run({"add", "totp", kHelloB32.data(), "--vault", "唯讀"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kestrova: 你在「唯讀」只能檢視\n");
  EXPECT_EQ(puts(), 0u);
}

// --- A new user's first import, checked against oathtool ---

struct Account {
  ExportedAccount exported;
  std::string query;      // what the user types to `totp`
  std::string algorithm;  // oathtool's name
  int digits;
};

std::string hexOf(std::string_view bytes) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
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
  if (!FileExists(tool))
    GTEST_SKIP() << "oathtool not installed (scripts/install-deps installs it)";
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
      const int64_t before = std::time(nullptr);
      r = v.Run({"totp", a.query});
      const int64_t after = std::time(nullptr);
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
