// What a reading command leaves in its own memory: each command runs under gdb against the
// local vault service, is stopped as it calls exit_group, and every readable mapping of the
// stopped process is searched for the item secrets and the login tokens. None may be left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "e2e/unlocked_vault.h"
#include "support/env.h"
#include "support/json.h"
#include "support/process.h"
#include "support/service.h"

namespace ks::test {
namespace {

constexpr std::string_view kPassword = "MemMarkPassword-7Q2x9Lr";
constexpr std::string_view kOtherPassword = "MemMarkNoUserPass-5kW8";
constexpr std::string_view kAWSSecret = "MemMarkAWSSecret/8Hc3Zpq";
constexpr std::string_view kOTPSecret = "MEMMARKQTOTPSECRETJBSWY3DP";

json::Value seed() {
  json::Value s = DefaultSeed();
  AddSeedItem(s, kPersonalVaultName,
              J(Cat(R"({"type":"login","title":"memlogin","username":"memuser","password":")",
                    kPassword, R"(","urls":["https://mem.example.com"],"notes":"n"})")));
  AddSeedItem(s, kPersonalVaultName,
              J(Cat(R"({"type":"login","title":"memnouser","password":")", kOtherPassword,
                    R"(","urls":["https://nouser.example.com"]})")));
  AddSeedItem(
      s, kPersonalVaultName,
      J(Cat(R"({"type":"aws","title":"memaws","access_key_id":"AKIAMEM","secret_access_key":")",
            kAWSSecret, R"("})")));
  AddSeedItem(s, kPersonalVaultName,
              J(Cat(R"({"type":"totp","title":"memtotp","totp":"otpauth://totp/m?secret=)",
                    kOTPSecret, R"("})")));
  return s;
}

bool gdbPresent() { return ks::test::Run("gdb", {"--version"}).status == 0; }

class SecretsInMemory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vault = std::make_unique<UnlockedVault>(seed()); }
  static void TearDownTestSuite() { vault.reset(); }

  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed blocks in quarantine and lays allocations out its own way,
    // so what it leaves behind says nothing of the plain program.
    GTEST_SKIP() << "memory contents are checked in the plain build";
#endif
    KS_REQUIRE_TOOL(gdbPresent(), "gdb is not installed");
  }

  // The secrets searched for, by a short name for the table.
  std::map<std::string, std::string> markers() const {
    json::Value cfg = J(ReadFile(vault->state + "/cli.json"));
    return {{"password", std::string(kPassword)},
            {"password(no user)", std::string(kOtherPassword)},
            {"aws secret", std::string(kAWSSecret)},
            {"totp secret", std::string(kOTPSecret)},
            {"access token", std::string(cfg.Find("access_token")->AsString().view())},
            {"refresh token", std::string(cfg.Find("refresh_token")->AsString().view())}};
  }

  struct Stopped {
    std::string out;                    // the command's standard output
    std::map<std::string, int> copies;  // marker name -> copies found at exit
  };

  // Runs kestrova with args and standard input under gdb, stops it at exit_group and counts
  // the markers in its memory.
  Stopped runStopped(const std::vector<std::string>& args, const std::string& in) {
    const std::map<std::string, std::string> m = markers();
    std::string markerText;
    for (const auto& [name, text] : m) markerText += text + "\n";
    WriteFile(dir / "markers", markerText);
    WriteFile(dir / "stdin", in);
    std::string runLine = "run";
    for (const std::string& a : args) runLine += " " + ShellQuote(a);
    runLine += " < " + ShellQuote(dir / "stdin") + " > " + ShellQuote(dir / "stdout") + " 2> " +
               ShellQuote(dir / "stderr");

    RunOptions o;
    for (const auto& [k, v] : vault->Env()) o.env[k] = v;
    o.timeout = std::chrono::milliseconds(120000);
    RunResult g = ks::test::Run("gdb",
                                {"-batch", "-nx", "-q", "-iex", "set debuginfod enabled off", "-x",
                                 std::string(KESTROVA_SOURCE_DIR) + "/tests/e2e/count_markers.py",
                                 "-ex", "catch syscall exit_group", "-ex", runLine, "-ex",
                                 "python count_markers(" + pyString(dir / "markers") + ", " +
                                     pyString(dir / "counts") + ")",
                                 "-ex", "kill", KESTROVA_BIN},
                                o);
    Stopped s;
    s.out = ReadFile(dir / "stdout");
    std::map<std::string, std::string> byText;
    for (const auto& [name, text] : m) byText[text] = name;
    if (!FileExists(dir / "counts")) {
      ADD_FAILURE() << "gdb did not stop the program at exit: " << g.out << g.err
                    << ReadFile(dir / "stderr");
      return s;
    }
    std::istringstream counts(ReadFile(dir / "counts"));
    std::string text;
    int n = 0;
    while (counts >> text >> n) s.copies[byText[text]] = n;
    return s;
  }

  static std::string pyString(const std::string& s) { return "'" + s + "'"; }

  static std::unique_ptr<UnlockedVault> vault;
  TempDir dir;
};
std::unique_ptr<UnlockedVault> SecretsInMemory::vault;

TEST_F(SecretsInMemory, NoSecretOutlivesTheCommand) {
  WriteFile(dir / "env", "MEM_SECRET=ks://*/memlogin/password\n");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string in;
    std::string out;  // the whole standard output, or empty when it varies
  } cases[] = {
      {"get", {"get", "memlogin"}, "", Cat(kPassword, "\n")},
      {"get --field username", {"get", "memlogin", "--field", "username"}, "", "memuser\n"},
      {"get --json", {"get", "memlogin", "--json"}, "", ""},
      {"list", {"list"}, "", ""},
      {"read", {"read", "ks://*/memlogin/password"}, "", Cat(kPassword, "\n")},
      {"aws", {"aws", "memaws"}, "", ""},
      {"inject", {"inject"}, "p={{ ks://*/memlogin/password }}\n", Cat("p=", kPassword, "\n")},
      {"run", {"run", "--env-file", dir / "env", "--", "sh", "-c", "echo ran"}, "", "ran\n"},
      {"totp", {"totp", "memtotp"}, "", ""},
  };
  std::ostringstream table;
  for (const Case& c : cases) {
    Stopped s = runStopped(c.args, c.in);
    if (!c.out.empty()) {
      EXPECT_EQ(s.out, c.out) << c.name;
    }
    EXPECT_FALSE(s.out.empty()) << c.name;
    table << c.name << ":";
    for (const auto& [marker, n] : s.copies) {
      if (n != 0) table << " " << marker << "=" << n;
      EXPECT_EQ(n, 0) << c.name << " left " << n << " copies of the " << marker;
    }
    table << "\n";
  }
  std::cout << table.str();
}

}  // namespace
}  // namespace ks::test
