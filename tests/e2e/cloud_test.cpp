// aws and bt as the built program: the credential_process document byte for byte, bt's
// output forms, and the usage texts.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "e2e/cloud_vault.h"
#include "support/json.h"
#include "support/process.h"
#include "support/service.h"
#include "vaultclient/baota.h"

namespace ks::test {
namespace {

// Holds the help text alone. Cases that fail append their error line to it, so one constant serves
// both -h (status 0) and misuse (status 2).
constexpr std::string_view kAWSHelp =
    "用法：kestrova aws <查詢>\n"
    "\n"
    "輸出 AWS credential_process 格式，讓 AWS CLI / SDK 直接從保險箱拿金鑰，\n"
    "~/.aws/credentials 不用再放明文。在 ~/.aws/config 加：\n"
    "\n"
    "  [profile prod]\n"
    "  credential_process = kestrova aws \"AWS 正式\"\n"
    "  region = ap-northeast-1\n"
    "\n"
    "（需要先 eval \"$(kestrova unlock)\"，或把 KESTROVA_SESSION 放進環境）\n";

// Unlike kAWSHelp, this already ends with the error line, so the misuse cases compare against it
// as it stands.
constexpr std::string_view kBTUsage =
    "用法：kestrova bt <查詢> [--json] [-- <指令…>]\n"
    "  -json\n"
    "    \t輸出 JSON（含面板網址）\n"
    "\n"
    "範例：curl -d \"$(kestrova bt 香港)\" \"$(kestrova get 香港 --field "
    "panel_url)/system?action=GetSystemTotal\"\n"
    "      kestrova bt 香港 -- sh -c 'curl -d "
    "\"request_time=$BT_REQUEST_TIME&request_token=$BT_REQUEST_TOKEN\" "
    "\"$BT_PANEL_URL/system?action=GetSystemTotal\"'\n"
    "kestrova: 需要一個查詢字\n";

constexpr std::string_view kProdDoc =
    R"({"AccessKeyId":"AKIAPROD","SecretAccessKey":"prod/secret+key","SessionToken":"tok\u003c\u0026\u003e","Version":1})";
// Without a session token the member is left out, not written as an empty string.
constexpr std::string_view kTestDoc =
    R"({"AccessKeyId":"AKIATEST","SecretAccessKey":"test-secret","Version":1})";

// Whole seconds, rounded down, the same unit as request_time, so the two can be compared directly.
int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(Cloud, AWSDocuments) {
  // Every failing case expects empty standard output: a caller reading the document gets either a
  // complete one or nothing, with the reason on standard error.
  struct Case {
    std::string query;
    int status;
    std::string out, err;
  } cases[] = {
      {"AWS 正式", 0, Cat(kProdDoc, "\n"), ""},
      {"AWS 測試", 0, Cat(kTestDoc, "\n"), ""},
      {"AWS 半套", 1, "", "kestrova: 「AWS 半套」沒有 Access Key ID 或 Secret Access Key\n"},
      // No aws item matches, so the search over all items finds the login.
      {"Mail Server", 1, "", "kestrova: 「Mail Server」沒有 Access Key ID 或 Secret Access Key\n"},
      {"nothing like it", 1, "", "kestrova: 找不到「nothing like it」\n"},
  };
  for (const Case& c : cases) {
    RunResult r = vault->Run({"aws", c.query});
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.out, c.out) << c.query;
    EXPECT_EQ(r.err, c.err) << c.query;
  }
}

TEST_F(Cloud, AWSHelpAndUsage) {
  // A missing query and a surplus one give the same message. An unknown flag is reported twice,
  // once before the help text and once after it with the program's prefix.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"aws", "-h"}, 0, std::string(kAWSHelp)},
      {{"aws"}, 2, Cat(kAWSHelp, "kestrova: 需要一個查詢字\n")},
      {{"aws", "a", "b"}, 2, Cat(kAWSHelp, "kestrova: 需要一個查詢字\n")},
      {{"aws", "--json", "x"},
       2,
       Cat("flag provided but not defined: -json\n", kAWSHelp,
           "kestrova: flag provided but not defined: -json\n")},
  };
  for (const Case& c : cases) {
    RunResult r = vault->Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.size();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Cloud, BTDefaultAndJSONForms) {
  const std::regex form("request_time=([0-9]+)&request_token=([0-9a-f]{32})\n");
  // A "--" with no command after it must behave like the plain form, so both argument lists go
  // through the same checks.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"bt", "香港"}, std::vector<std::string>{"bt", "香港", "--"}}) {
    // The clock is read on both sides of the run. The printed time must lie between the readings,
    // ends included, since the whole run may fall within one second.
    const int64_t before = unixNow();
    RunResult r = vault->Run(args);
    const int64_t after = unixNow();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, form)) << r.out;
    const int64_t t = std::stoll(m[1]);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    // Signing again with the item's key and the printed time shows that the token belongs to that
    // very time; a token made for another second would not match.
    EXPECT_EQ(m[2], vaultclient::BTSign("bt-key-hk", t).requestToken);
  }

  // Trailing "/" removed; an empty address stays empty; the time is text in quotes.
  struct Case {
    std::string query, key, panel;
  } cases[] = {{"香港", "bt-key-hk", "https://hk.example.com:8888"}, {"東京", "bt-key-tokyo", ""}};
  for (const Case& c : cases) {
    RunResult r = vault->Run({"bt", "--json", c.query});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    // The pattern demands quotes around the digits, so a time written as a JSON number fails here.
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\"request_time\":\"([0-9]+)\""))) << r.out;
    const vaultclient::BTSignature sig = vaultclient::BTSign(c.key, std::stoll(m[1]));
    // Comparing the whole line also fixes the order of the members and the single newline at the
    // end.
    EXPECT_EQ(r.out, Cat(R"({"panel_url":")", c.panel, R"(","request_time":")", sig.requestTime,
                         R"(","request_token":")", sig.requestToken, "\"}\n"));
  }
}

TEST_F(Cloud, BTErrors) {
  // The first three are misuse, status 2 with the usage text: no query, a word that stands after
  // "--" and so counts as the command, and two queries. The last finds its item but no API key in
  // it, which is status 1 and one line without the usage.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"bt"}, 2, std::string(kBTUsage)},
      {{"bt", "--", "true"}, 2, std::string(kBTUsage)},
      {{"bt", "香港", "東京"}, 2, std::string(kBTUsage)},
      {{"bt", "新加坡"}, 1, "kestrova: 「新加坡」沒有 API 金鑰\n"},
  };
  for (const Case& c : cases) {
    RunResult r = vault->Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.size();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace ks::test
