// list, get, read and totp as the built program against the local vault service: the table
// and JSON forms byte for byte, field choice, lookups that fail or are ambiguous, reference
// checking before any login, and one-time codes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "e2e/reading_vault.h"
#include "e2e/unlocked_vault.h"
#include "support/json.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/service.h"
#include "vaultcrypto/otp.h"

namespace ks::test {
namespace {

using namespace std::chrono_literals;

// --- list ---------------------------------------------------------------------------------

TEST_F(Reading, ListTableAlignsEscapedCellsByCodePoints) {
  // Rows are expected in ascending code-point order of their titles, not in seeding order:
  // capitals, then evil, then the Chinese titles from 網 (U+7DB2) to 雲 (U+96F2). The escaped evil
  // title sets the first column: 4 + 4 + 3 + 6 + 3 = 20 code points, plus 2 makes 22, so "GitHub"
  // gets 16 spaces.
  RunResult r = run({"list"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Four padded columns (widest + 2, counted in code points of the escaped cells), the ID
  // last; the trashed item is absent; the hostile title is shown escaped.
  EXPECT_EQ(r.out,
            "API <&>               API 金鑰                        個人  " ID("07") "\n"
            "AWS <&>               AWS     AKIA&<>               工作  " ID("01") "\n"
            "GitHub                網站登入    octocat               個人  " ID("02") "\n"
            "GitLab                網站登入                          個人  " ID("03") "\n"
            "Zeta                  server  z                     個人  " ID("11") "\n"
            "evil\\x1b[2J\\u202etxt  安全筆記                          個人  " ID("04") "\n"
            "網頁伺服器                 SSH 主機  deploy@10.0.0.5:2222  個人  " ID("05") "\n"
            "計數                    驗證碼                           個人  " ID("08") "\n"
            "辦公室                   Wi-Fi   Office-5G             工作  " ID("10") "\n"
            "雲端 2FA                驗證碼                           個人  " ID("06") "\n");
  // The raw ESC and U+202E must not reach a terminal. Checking for them apart from the exact table
  // keeps this rule tested even if the expected layout is edited later.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find("\u202e"), std::string::npos);
}

// --vault takes a name or an ID, and --type narrows the result further: 工作 holds items 01 and 10,
// and adding wifi leaves only 10.
TEST_F(Reading, ListFilters) {
  struct Case {
    std::vector<std::string> args;
    // The whole of stdout, so a changed column width fails too. For 工作 the widest title is "AWS
    // <&>", giving 7 + 2 = 9 columns instead of the 22 of the full list.
    std::string out;
  } cases[] = {
      // Types are compared exactly: SSH is not ssh.
      {{"list", "--type", "SSH"}, ""},
      {{"list", "--type", "ssh"},
       "網頁伺服器  SSH 主機  deploy@10.0.0.5:2222  個人  " ID("05") "\n"},
      // The columns are as wide as the rows that are shown.
      {{"list", "--vault", "工作"},
       "AWS <&>  AWS    AKIA&<>    工作  " ID("01") "\n"
                                                    "辦公室      Wi-Fi  Office-5G  工作  " ID(
                                                        "10") "\n"},
      {{"list", "--vault", std::string(kWorkVaultID), "--type", "wifi"},
       "辦公室  Wi-Fi  Office-5G  工作  " ID("10") "\n"},
      // Vault names are not folded either; positional words are ignored.
      {{"list", "--vault", "個人X"}, ""},
      {{"list", "whatever", "--type", "server"}, "Zeta  server  z  個人  " ID("11") "\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.out, c.out) << Join(c.args, " ");
    EXPECT_EQ(r.err, "") << Join(c.args, " ");
    // A filter that matches nothing still succeeds with empty output, even for a vault name that
    // does not exist. get differs here: it reports an unknown vault and ends with status 1.
    EXPECT_EQ(r.status, 0) << Join(c.args, " ");
  }
}

TEST_F(Reading, ListJSONIsExactAndUnescapedForPrograms) {
  struct Case {
    std::vector<std::string> args;
    // Built from adjacent literals, since ID() works by literal concatenation and cannot be
    // expanded inside a raw string. The final "\n" is an ordinary literal because a raw one would
    // hold a backslash and an n.
    std::string out;
  } cases[] = {
      {{"list", "--json", "--vault", "工作"},
       R"([{"id":")" ID(
           "01") R"(","title":"AWS \u003c\u0026\u003e","type":"aws","vault":"工作","subtitle":"AKIA\u0026\u003c\u003e"},)"
                 R"({"id":")" ID(
                     "10") R"(","title":"辦公室","type":"wifi","vault":"工作","subtitle":"Office-5G"}])"
                           "\n"},
      // Only SSH rows carry alias.
      {{"list", "--type", "ssh", "--json"},
       R"([{"id":")" ID(
           "05") R"(","title":"網頁伺服器","type":"ssh","vault":"個人","subtitle":"deploy@10.0.0.5:2222","alias":"web-01"}])"
                 "\n"},
      // The title as stored (the JSON writer's own escapes only), an empty subtitle kept.
      {{"list", "--json", "--type", "note"},
       R"([{"id":")" ID("04") R"(","title":"evil\u001b[2J)"
                              "\u202e"
                              R"(txt","type":"note","vault":"個人","subtitle":""}])"
                              "\n"},
      {{"list", "--json", "--type", "none"}, "[]\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.out, c.out) << Join(c.args, " ");
    EXPECT_EQ(r.err, "") << Join(c.args, " ");
    EXPECT_EQ(r.status, 0) << Join(c.args, " ");
  }
}

// Uses a vault of its own because the shared one of the Reading suite has items to list. The only
// item added is in the trash, so it must count as absent in both forms.
TEST(ListEmpty, NothingOrAnEmptyArray) {
  json::Value s = DefaultSeed();
  AddSeedItem(s, kPersonalVaultName, J(R"({"type":"login","title":"gone"})"), ID("99"),
              /*trashed=*/true);
  UnlockedVault v(s);
  RunResult r = v.Run({"list"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // The JSON form must stay parseable when there is nothing to list, so it prints an empty array
  // where the table prints nothing at all.
  r = v.Run({"list", "--json"});
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// The subtitle depends on the type. SSH joins username, host and port, leaving out port 22, an
// empty port and a missing username; a port stored as a string works like a number. baota, aws and
// wifi prefer their own field to the username. In the other cases the username wins over the first
// URL, and with neither the subtitle is empty.
TEST(ListSubtitles, ByType) {
  json::Value s = DefaultSeed();
  struct Case {
    std::string record;
    std::string subtitle;
    // Made from the title when the record stores no alias, as in t1. 正式機 has no ASCII letters or
    // digits to build one from, and its row falls back to the host, 10.0.0.9.
    std::string alias;  // only SSH rows have one
  } cases[] = {
      {R"({"type":"ssh","title":"t1","username":"u","host":"10.0.0.5","port":22})", "u@10.0.0.5",
       "t1"},
      {R"({"type":"ssh","title":"t2","host":"10.0.0.5","port":"2222"})", "10.0.0.5:2222", "t2"},
      {R"({"type":"ssh","title":"正式機","host":"10.0.0.9","port":""})", "10.0.0.9", "10.0.0.9"},
      {R"({"type":"baota","title":"t3","panel_url":"https://p:8888","username":"x"})",
       "https://p:8888", ""},
      {R"({"type":"aws","title":"t4","access_key_id":"AKIA","username":"x"})", "AKIA", ""},
      {R"({"type":"wifi","title":"t5","ssid":"net","username":"x"})", "net", ""},
      {R"({"type":"login","title":"t6","urls":["https://a","https://b"]})", "https://a", ""},
      {R"({"type":"card","title":"t7","username":"holder","urls":["https://a"]})", "holder", ""},
      {R"({"type":"login","title":"t8","urls":[]})", "", ""},
  };
  for (const Case& c : cases) AddSeedItem(s, kPersonalVaultName, J(c.record));
  UnlockedVault v(s);
  RunResult r = v.Run({"list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  json::Value rows = J(r.out);
  // The equal count, together with the distinct titles looked up below, means that no row is
  // missing and none is extra.
  ASSERT_EQ(rows.Items().size(), std::size(cases));
  for (const Case& c : cases) {
    // Rows are matched by title because the items were added without fixed IDs and the test does
    // not depend on their order. The title is copied into its own string, as the record is parsed
    // only for this statement.
    const std::string title(J(c.record).Find("title")->AsString().view());
    const json::Value* row = nullptr;
    for (const json::Value& x : rows.Items()) {
      if (x.Find("title")->AsString() == title) row = &x;
    }
    // Must be fatal: the checks below dereference row.
    ASSERT_NE(row, nullptr) << title;
    EXPECT_EQ(row->Find("subtitle")->AsString(), c.subtitle) << title;
    const json::Value* alias = row->Find("alias");
    // A row without the alias key compares as the empty string, which is what the cases for other
    // types hold.
    EXPECT_EQ(alias == nullptr ? "" : alias->AsString(), c.alias) << title;
  }
}

// --- get ----------------------------------------------------------------------------------

TEST_F(Reading, GetPrintsOneField) {
  // The queries cover several ways to name one item: a title in another letter case (github), an
  // SSH alias (web-01), part of a title (evil) and an ID. USER is accepted for username, and vault
  // gives the vault's name although the record has no such field.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      // Flags before or after the query.
      {{"get", "github", "--field", "username"}, "octocat\n"},
      {{"get", "--field", "username", "github"}, "octocat\n"},
      {{"get", "--vault", "個人", "GitHub", "--field", "USER"}, "octocat\n"},
      // The default field by type.
      {{"get", "GitHub"}, "gh-pass\n"},
      {{"get", "web-01"}, "KEY\n"},
      {{"get", "辦公室"}, "wifi-pw\n"},
      {{"get", "Zeta"}, "zp\n"},
      {{"get", "evil"}, "n\n"},
      {{"get", ID("10"), "--field", "vault"}, "工作\n"},
      // A custom field by its label in any letter case; values are not escaped.
      {{"get", "API <&>", "--field", "l"}, "v\n"},
      {{"get", "API <&>", "--field", "api_key"}, "k<&>\n"},
      {{"get", "web-01", "--field", "port"}, "2222\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.out, c.out) << Join(c.args, " ");
    EXPECT_EQ(r.err, "") << Join(c.args, " ");
    EXPECT_EQ(r.status, 0) << Join(c.args, " ");
  }
}

TEST_F(Reading, GetJSONIsTheWholeRecordWithSortedKeys) {
  // The record is parsed and written anew, so numbers change form: 2.50 becomes 2.5 and 1e21
  // becomes 1e+21. 9007199254740993 is 2^53 + 1, which a double cannot hold, and comes out as
  // 9007199254740992. Keys are sorted inside nested objects too, and a null value is kept.
  const std::string want = R"({"id":")" ID(
      "07") R"(","item":{"a":{"b":null,"y":true},"api_key":"k\u003c\u0026\u003e","big":1e+21,)"
            R"("custom":[{"label":"L","value":"v"}],"i":9007199254740992,"n":2.5,"title":"API \u003c\u0026\u003e",)"
            R"("type":"apikey","u":"\u2028","z":1},"revision":1,"vault":"個人"})"
            "\n";
  // The second form shows that --json wins over --field: the whole record is printed, not just
  // api_key. The first list must spell out its type, because the loop deduces the element type
  // from it and a nested braced list gives none.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"get", "API <&>", "--json"},
        {"get", "--json", "--field", "api_key", "API <&>"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.out, want) << Join(args, " ");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(Reading, GetFailures) {
  constexpr std::string_view kUsage =
      "用法：kestrova get <查詢> [--field 欄位] [--vault NAME] [--json]\n"
      "  -field string\n"
      "    "
      "\t欄位：password、username、totp、otpauth、private_key、public_key、api_"
      "key、url、notes、host、自訂欄位名稱…\n"
      "  -json\n"
      "    \t輸出整個項目（含機密）的 JSON\n"
      "  -vault string\n"
      "    \t限定保險箱\n";
  // A wrong number of query words prints the usage text before the message. An unquoted API <&>
  // arrives as two words and fails this way, while the single argument "API <&>" finds the item.
  const std::string needQuery =
      Cat(kUsage, "kestrova: 需要一個查詢字（標題、連線名稱、主機或 ID）\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
    // 1 when the vault, item or field is not there, which includes the trashed item Old; 2 when
    // the command itself has to be reworded, because the query is ambiguous or the number of words
    // is wrong.
    int status;
  } cases[] = {
      {{"get", "Git"},
       "kestrova: 「Git」對到 2 項，請說得更明確（或用 ID）：\n"
       "  " ID("02") "  GitHub  [個人 / login]\n"
                     "  " ID("03") "  GitLab  [個人 / login]\n",
       2},
      {{"get", "nothing"}, "kestrova: 找不到「nothing」\n", 1},
      {{"get", "Old"}, "kestrova: 找不到「Old」\n", 1},
      {{"get", "GitHub", "--vault", "工作"}, "kestrova: 找不到「GitHub」\n", 1},
      {{"get", "GitHub", "--vault", "nope"}, "kestrova: 找不到保險箱「nope」\n", 1},
      {{"get", "GitLab", "--field", "username"}, "kestrova: 「GitLab」沒有 username 欄位\n", 1},
      // The hostile title is escaped in the message.
      {{"get", "evil", "--field", "password"},
       "kestrova: 「evil\\x1b[2J\\u202etxt」沒有 password 欄位\n",
       1},
      {{"get", "API", "<&>"}, needQuery, 2},
      {{"get"}, needQuery, 2},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.err, c.err) << Join(c.args, " ");
    // Errors leave stdout empty, so a script that captures the output cannot take a message for a
    // secret.
    EXPECT_EQ(r.out, "") << Join(c.args, " ");
    EXPECT_EQ(r.status, c.status) << Join(c.args, " ");
  }
}

// --- read ---------------------------------------------------------------------------------

TEST_F(Reading, ReadResolvesReferences) {
  // Spaces around the reference are dropped, * stands for any vault, and a vault may be given by
  // ID. Each part is percent-decoded as UTF-8: %E5%B7%A5%E4%BD%9C is 工作, and API%20%3C&%3E is "API
  // <&>", where the bare & needs no escape.
  struct Case {
    std::string ref;
    std::string out;
  } cases[] = {
      {"ks://個人/GitHub/username", "octocat\n"},
      {"  ks://*/web-01/user  ", "deploy\n"},
      {"ks://%E5%B7%A5%E4%BD%9C/%E8%BE%A6%E5%85%AC%E5%AE%A4/password", "wifi-pw\n"},
      {"ks://" + std::string(kPersonalVaultID) + "/API%20%3C&%3E/L", "v\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run({"read", c.ref});
    EXPECT_EQ(r.out, c.out) << c.ref;
    EXPECT_EQ(r.err, "") << c.ref;
    EXPECT_EQ(r.status, 0) << c.ref;
  }
  // The vault part limits the search: GitHub exists, but in 個人. An ambiguous item name ends with
  // 2, just as it does for get.
  RunResult r = run({"read", "ks://工作/GitHub/password"});
  EXPECT_EQ(r.err, "kestrova: 找不到「GitHub」\n");
  EXPECT_EQ(r.status, 1);
  r = run({"read", "ks://*/Git/password"});
  EXPECT_EQ(r.status, 2);
}

TEST(ReadBeforeLogin, MalformedReferenceFailsWithoutStateOrServer) {
  VaultService svc(DefaultSeed());
  TempDir dir;
  // Nothing at all in the state directory: no cli.json, no session; no console either.
  RunOptions o;
  // The address of a running service is passed on purpose: a request made too early would succeed
  // in reaching it and show up in the log checked at the end.
  o.env = IsolatedEnv(dir.path(), dir.path(), {.server = svc.BaseURL()});
  o.closeStdin = true;
  svc.ClearLog();
  struct Case {
    // The literal with \x01 is split before the b because a hex escape takes in the hex digits
    // that follow, and \x01b would be one ESC character. The message quotes that reference trimmed
    // and with the control character escaped.
    std::string ref;
    std::string err;
  } cases[] = {
      {"ks://a/b", "kestrova: 參照必須是 ks://保險箱/項目/欄位：\"ks://a/b\"\n"},
      {"ks://a//c", "kestrova: 參照必須是 ks://保險箱/項目/欄位：\"ks://a//c\"\n"},
      {"KS://a/b/c", "kestrova: 參照必須是 ks://保險箱/項目/欄位：\"KS://a/b/c\"\n"},
      {"ks://a/b/c/d", "kestrova: 參照必須是 ks://保險箱/項目/欄位：\"ks://a/b/c/d\"\n"},
      {" ks://個人/a\x01"
       "b ",
       "kestrova: 參照必須是 ks://保險箱/項目/欄位：\"ks://個人/a\\x01b\"\n"},
      {"ks://a/b%zz/c", "kestrova: 參照跳脫字元錯誤：\"ks://a/b%zz/c\"\n"},
      {"ks://a/b/%4", "kestrova: 參照跳脫字元錯誤：\"ks://a/b/%4\"\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Kestrova({"read", c.ref}, o);
    EXPECT_EQ(r.err, c.err) << c.ref;
    EXPECT_EQ(r.out, "") << c.ref;
    EXPECT_EQ(r.status, 2) << c.ref;
  }
  // Checked before the well-formed reference runs, so it speaks for the malformed ones alone: they
  // leave no file behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // A well-formed reference gets as far as the missing login.
  RunResult r = Kestrova({"read", "ks://a/b/c"}, o);
  EXPECT_EQ(r.err, "kestrova: 尚未登入，請先執行 kestrova login\n");
  // A missing login has its own status, 3, which sets it apart from a malformed reference (2).
  EXPECT_EQ(r.status, 3);
  // Usage errors come first of all.
  r = Kestrova({"read"}, o);
  EXPECT_EQ(r.err,
            "用法：kestrova read ks://保險箱/項目/欄位\n"
            "kestrova: 需要一個 ks:// 參照（保險箱寫 * 表示不限）\n");
  EXPECT_EQ(r.status, 2);
  // Both references are well formed, yet the status is 2 and not 3, so the argument count is
  // checked before the login.
  r = Kestrova({"read", "ks://a/b/c", "ks://d/e/f"}, o);
  EXPECT_EQ(r.status, 2);

  // This also covers the well-formed reference above: the missing login is noticed locally,
  // without asking the service.
  EXPECT_TRUE(svc.Log().empty());
}

// --- totp ---------------------------------------------------------------------------------

TEST_F(Reading, TOTPPrintsTheCurrentCode) {
  // The expected code is computed in the test just before and just after the run. If both agree,
  // the program's code should be the same one. A run from second 29 to second 31 crosses a 30 s
  // step and proves nothing, so it is repeated; the second attempt then starts early in a fresh
  // step.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string before = cloudCodeAt(std::chrono::system_clock::now());
    RunResult r = run({"totp", "雲端"});
    const std::string after = cloudCodeAt(std::chrono::system_clock::now());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (before != after) continue;  // a step boundary fell inside the run: once more
    EXPECT_EQ(r.out, before + "\n");
    // The same code through the field names that compute it.
    RunResult g = run({"get", "雲端", "--field", "OTP"});
    // The second command needs its own check, since the step may also end while get runs.
    if (cloudCodeAt(std::chrono::system_clock::now()) != before) continue;
    EXPECT_EQ(g.out, before + "\n");
    return;
  }
  FAIL() << "two step boundaries in a row";
}

TEST_F(Reading, TOTPFailures) {
  constexpr std::string_view kUsage =
      "用法：kestrova totp <查詢> [--watch]\n"
      "  -vault string\n"
      "    \t限定保險箱\n"
      "  -watch\n"
      "    \t持續顯示，換碼時更新（Ctrl-C 結束）\n";
  // The --watch cases must fail before any redrawing starts, because run returns only when the
  // program has ended. Counter-based codes are refused with a message of their own, different from
  // that for an item with no code set up.
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int status;
  } cases[] = {
      {{"totp"}, Cat(kUsage, "kestrova: 需要一個查詢字\n"), 2},
      {{"totp", "a", "b", "--watch"}, Cat(kUsage, "kestrova: 需要一個查詢字\n"), 2},
      {{"totp", "GitLab"}, "kestrova: 「GitLab」沒有設定驗證碼\n", 1},
      {{"totp", "evil", "--watch"}, "kestrova: 「evil\\x1b[2J\\u202etxt」沒有設定驗證碼\n", 1},
      {{"totp", "計數"}, "kestrova: 計數型驗證碼（HOTP）不支援\n", 1},
      {{"totp", "計數", "--watch"}, "kestrova: 計數型驗證碼（HOTP）不支援\n", 1},
      {{"totp", "雲端", "--vault", "工作"}, "kestrova: 找不到「雲端」\n", 1},
      {{"totp", "Git"},
       "kestrova: 「Git」對到 2 項，請說得更明確（或用 ID）：\n"
       "  " ID("02") "  GitHub  [個人 / login]\n"
                     "  " ID("03") "  GitLab  [個人 / login]\n",
       2},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.err, c.err) << Join(c.args, " ");
    EXPECT_EQ(r.out, "") << Join(c.args, " ");
    EXPECT_EQ(r.status, c.status) << Join(c.args, " ");
  }
}

}  // namespace
}  // namespace ks::test
