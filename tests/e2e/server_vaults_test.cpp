// Vaults that the server makes and orders against the built program: a second vault of kind
// "personal" named like the user's own, listed first, with a key the server holds. Writers
// without --vault and references by that name choose none of them; IDs still choose one.
#include <gtest/gtest.h>

#include <filesystem>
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

constexpr std::string_view kServerVaultID = "5e7e7000-0000-4000-8000-0000000000ee";

// The user's own "db" holds "users-own", while the fixture gives the server's vault a "db" with
// "server-chosen". With equal titles, only the password in the output tells which vault answered.
json::Value ServerVaultSeed() {
  json::Value s = DefaultSeed();
  AddSeedItem(s, kPersonalVaultName,
              J(R"({"type":"login","title":"db","username":"app","password":"users-own"})"));
  return s;
}

class ServerVaults : public ::testing::Test {
 protected:
  ServerVaults() : v(ServerVaultSeed()) {
    v.svc.Control(
        "add_vault",
        J(Cat(R"({"id":")", kServerVaultID, R"(","kind":"personal","name":")", kPersonalVaultName,
              R"(","members":[{"email":")", kAliceEmail, R"(","role":"owner"}]})")));
    // The refusals below list the server's vault ID before the user's own, so the expected texts
    // depend on this move to the front.
    v.svc.Control("move_vault", J(Cat(R"({"vault":")", kServerVaultID, R"(","index":0})")));
    v.svc.Control(
        "put_item",
        J(Cat(R"({"vault":")", kServerVaultID,
              R"(","record":{"type":"login","title":"db","password":"server-chosen"}})")));
    std::filesystem::create_directories(v.root / "ssh");
    WriteFile(v.root / "ssh/config", "Host web\n  HostName web.example.com\n");
    // The refusal is compared with the whole of standard error, so a complaint about this content,
    // coming before or instead of it, would fail the test.
    WriteFile(v.root / "key", "not read before the vault is chosen\n");
    // Cleared as the last step of the setup, so that puts() counts only what the test body causes.
    v.svc.ClearLog();
  }

  // Counts the PUT requests logged since the constructor cleared the log. The count runs on
  // through a test: 0 after the three refusals, then 1 after the write by ID. Each log entry must
  // have a "method", since the result of Find is used unchecked.
  size_t puts() {
    size_t n = 0;
    for (const json::Value& e : v.svc.Log()) n += e.Find("method")->AsString() == "PUT" ? 1u : 0u;
    return n;
  }

  UnlockedVault v;
};

TEST_F(ServerVaults, WritersWithoutVaultChooseNoPersonalVault) {
  const std::string refusal = Cat("kestrova: 有 2 個個人保險箱，請用 --vault 指定 ID：",
                                  kServerVaultID, "、", kPersonalVaultID, "\n");
  // Each writer is otherwise given what it needs, a secret, a key file or a configuration to
  // import, so that the missing --vault is what stops it.
  const std::vector<std::vector<std::string>> writers = {
      {"add", "totp", "JBSWY3DPEHPK3PXP"},
      {"add", "ssh", "--host", "web.example.com", "--key-file", v.root / "key"},
      {"import", "ssh-config", v.root / "ssh", "--yes"},
  };
  for (const std::vector<std::string>& args : writers) {
    RunResult r = v.Run(args);
    EXPECT_EQ(r.status, 2) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_EQ(r.err, refusal) << args[1];
  }
  // A refusal must come before anything is sent; checking the messages alone would not show a
  // write that had already gone out.
  EXPECT_EQ(puts(), 0u);

  // By ID the user's own vault is written.
  RunResult r = v.Run({"add", "totp", "JBSWY3DPEHPK3PXP", "--title", "mine", "--vault",
                       std::string(kPersonalVaultID)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "已新增 1 個驗證碼到「個人」\n");
  // The seeded "db" and the new "mine" make 2; the server's vault keeps its single "db".
  EXPECT_EQ(v.svc.Items(kPersonalVaultID).size(), 2u);
  EXPECT_EQ(v.svc.Items(kServerVaultID).size(), 1u);
  EXPECT_EQ(puts(), 1u);
}

TEST_F(ServerVaults, AVaultNameTwoVaultsBearResolvesNothing) {
  const std::string refusal = Cat("kestrova: 保險箱「個人」有 2 個同名，請改用 ID：",
                                  kServerVaultID, "、", kPersonalVaultID, "\n");
  struct Case {
    std::vector<std::string> args;
    std::string stdinData;
  };
  // The name arrives in three ways: inside a reference argument, as the value of --vault, and
  // inside a template on standard input.
  const std::vector<Case> cases = {
      {{"read", "ks://個人/db/password"}, ""},
      {{"get", "db", "--vault", "個人"}, ""},
      {{"inject"}, "pw={{ ks://個人/db/password }}\n"},
  };
  for (const Case& c : cases) {
    RunResult r = v.Run(c.args, UnlockedVault::stdinOf(c.stdinData));
    EXPECT_EQ(r.status, 2) << c.args[0];
    // For inject this also means that the literal "pw=" before the reference is not printed when
    // the reference fails.
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, refusal) << c.args[0];
  }

  // Each vault by its ID: the one the user meant, and the server's own.
  RunResult r = v.Run({"read", Cat("ks://", kPersonalVaultID, "/db/password")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "users-own\n");
  // This reference differs from the refused one only in having the ID in place of the name, so the
  // name alone caused the refusal.
  r = v.Run({"inject"},
            UnlockedVault::stdinOf(Cat("pw={{ ks://", kServerVaultID, "/db/password }}\n")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "pw=server-chosen\n");
}

}  // namespace
}  // namespace ks::test
