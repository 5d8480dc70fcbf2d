// add and add totp as the built program against the local vault service: the report line,
// secrets already kept (active items of any vault, not the trash), --title, the checks that
// come before the input is read, and read-only vaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "e2e/totp_vault.h"
#include "e2e/unlocked_vault.h"
#include "support/json.h"
#include "support/migration_link.h"
#include "support/process.h"
#include "support/service.h"

namespace ks::test {
namespace {

TEST_F(AddTOTP, TheSameLinkTwiceAddsNothingTheSecondTime) {
  // The two string fields and the secret are what the stored item is built from: the issuer
  // becomes the title, and the name without its "ACME:" prefix becomes the user name.
  const std::string link =
      MigrationLink({{.secret = "Hello!\xde\xad\xbe\xef", .name = "ACME:alice", .issuer = "ACME"}});
  RunResult r = v.Run({"add", "totp", link});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "已新增 1 個驗證碼到「個人」\n");
  r = v.Run({"add", "totp", link});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "已新增 0 個驗證碼到「個人」，1 個已存在略過\n");
  // Each stored entry reads as title, otpauth address and user name, separated by "|". The single
  // entry shows that the second run added no copy.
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
  // Four accounts give two items. The first secret is already active in another vault and is
  // skipped; the second exists only in the trash and is added. The third is new, and the fourth
  // repeats its secret within the same link, so the earlier account wins.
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
                "T|otpauth://totp/T:t?issuer=T&secret=ORABQ24ZEWRB451YBAHLM5K|t",
            }));
  // The --vault option must direct the items to the named vault only, not to the default one as
  // well.
  EXPECT_TRUE(stored(kPersonal).empty());
}

TEST_F(AddTOTP, TitleOnlyWhenExactlyOneItemIsSaved) {
  // The key is typed in lower case with spaces and is stored in its plain form. It is the same
  // secret as "Hello!" with its four bytes in the next link, which is why that account counts as a
  // duplicate there.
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
  // The list does not follow the order of saving: the item saved first comes last. A bare key has
  // neither name nor user, hence the empty label and the "-". Secrets are Base32 without padding,
  // so the single byte "k" becomes "NM".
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
  // Status 2 stands for a wrong command line and status 1 for input that was understood but
  // refused. Only a wrong number of arguments prints the usage text before the message. The type
  // is case-sensitive, and a control character in it is shown escaped. A transfer link without
  // accounts is no error and reports zero.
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
  // Checked once for the whole table. Two of the links start with a usable account and fail on the
  // second, so a count of zero shows that accounts are all examined before the first is saved.
  EXPECT_EQ(puts(), 0u);
}

TEST_F(AddTOTP, OfflineRefusesBeforeTheInputIsRead) {
  v.svc.Stop();
  // One input is invalid, the other valid, and the vault does not exist either. Both must end in
  // the same offline message, which shows that neither the input nor the vault name was judged
  // first.
  for (const std::string& input : {std::string("not a secret!"), std::string(kHelloB32)}) {
    RunResult r = v.Run({"add", "totp", input, "--vault", "沒有"});
    EXPECT_EQ(r.status, 1);
    // The cache time in the middle varies from run to run, so only the text before and after it is
    // compared.
    EXPECT_TRUE(r.err.starts_with("kestrova: 離線中，使用 ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(" 的快取\nkestrova: 離線中，不能新增\n")) << r.err;
  }
}

TEST_F(AddTOTP, AReadOnlyVaultSavesNothing) {
  v.svc.Control("add_vault", J(Cat(R"({"name":"唯讀","members":[{"email":")", kAliceEmail,
                                   R"(","role":"viewer"}]})")));
  // Setting up the vault is itself a call to the service, so the log is emptied to leave only what
  // the command causes.
  v.svc.ClearLog();
  // data() is used because a string_view does not convert implicitly to the std::string the
  // argument list holds, while a const char pointer does.
  RunResult r = v.Run({"add", "totp", kHelloB32.data(), "--vault", "唯讀"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kestrova: 你在「唯讀」只能檢視\n");
  EXPECT_EQ(puts(), 0u);
}

}  // namespace
}  // namespace ks::test
