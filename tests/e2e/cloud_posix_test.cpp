// aws and bt with POSIX programs: the AWS CLI reading the credential_process document, and
// bt's child (env, sh) with its environment, status and signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "base/strings.h"
#include "e2e/cloud_vault.h"
#include "support/env.h"
#include "support/process.h"
#include "vaultclient/baota.h"

namespace ks::test {
namespace {

// The document's real reader: the AWS CLI runs the profile's credential_process and reports
// the credentials it understood. Needs no network.
TEST_F(Cloud, AWSCLIReadsTheCredentials) {
  const std::string aws = "/usr/bin/aws";
  // Checks the same absolute path that is run below, so a different aws earlier in PATH cannot
  // stand in for it.
  KS_REQUIRE_TOOL(::access(aws.c_str(), X_OK) == 0,
                  "the AWS CLI (/usr/bin/aws, Debian package awscli) is not installed; "
                  "scripts/install-deps installs it");
  // Each query holds a space, so it is quoted inside the config file; the CLI then hands it to the
  // program as a single argument.
  WriteFile(dir / "config",
            Cat("[profile prod]\ncredential_process = ", KESTROVA_BIN, " aws \"AWS 正式\"\n\n",
                "[profile test]\ncredential_process = ", KESTROVA_BIN, " aws \"AWS 測試\"\n"));
  RunOptions o;
  // The CLI starts the credential_process as its own child, so the vault's session variables must
  // be in the CLI's environment to reach it.
  o.env = vault->Env();
  o.env["AWS_CONFIG_FILE"] = dir / "config";
  o.env["AWS_SHARED_CREDENTIALS_FILE"] = dir / "credentials";
  // A null value removes the variable. Credentials or a profile set in the developer's shell would
  // otherwise be inherited and could affect the result.
  o.env["AWS_PROFILE"] = std::nullopt;
  o.env["AWS_ACCESS_KEY_ID"] = std::nullopt;
  o.env["AWS_SECRET_ACCESS_KEY"] = std::nullopt;
  o.env["AWS_SESSION_TOKEN"] = std::nullopt;

  RunResult r = ks::test::Run(
      aws, {"configure", "export-credentials", "--profile", "prod", "--format", "env"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "export AWS_ACCESS_KEY_ID=AKIAPROD\n"
            "export AWS_SECRET_ACCESS_KEY=prod/secret+key\n"
            "export AWS_SESSION_TOKEN=tok<&>\n");

  r = ks::test::Run(aws,
                    {"configure", "export-credentials", "--profile", "test", "--format", "env"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  // The item has no session token, so there must be no AWS_SESSION_TOKEN line at all, not even an
  // empty one.
  EXPECT_EQ(r.out,
            "export AWS_ACCESS_KEY_ID=AKIATEST\n"
            "export AWS_SECRET_ACCESS_KEY=test-secret\n");
}

TEST_F(Cloud, BTCommandFormGivesTheChildTheThreeVariablesLast) {
  RunOptions o;
  o.clearEnv = true;
  // Two of the three variables are preset to stale values. The exact comparison at the end fails
  // if either survives, even as a duplicate beside the new one.
  o.env = {{"BT_REQUEST_TOKEN", "stale"}, {"BT_PANEL_URL", "stale"}, {"ZZZ", "kept"}};
  // --json has no effect with a command.
  RunResult r = vault->Run({"bt", "香港", "--json", "--", "/usr/bin/env"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::smatch m;
  // The signing time is not known in advance, so it is read back from the child's output and the
  // expected token is computed from it.
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\nBT_REQUEST_TIME=([0-9]+)\n"))) << r.out;
  const vaultclient::BTSignature sig = vaultclient::BTSign("bt-key-hk", std::stoll(m[1]));

  // The map sorts by name, which gives the order expected of the inherited variables. The three BT
  // variables are appended afterwards in their own order: sorted in with the rest, BT_PANEL_URL
  // would come before BT_REQUEST_TIME.
  std::map<std::string, std::string> inherited;
  for (const auto& [k, v] : vault->Env()) {
    if (v) inherited[k] = *v;
  }
  inherited["PATH"] = std::getenv("PATH");
  inherited["ZZZ"] = "kept";
  std::string want;
  for (const auto& [k, v] : inherited) want += Cat(k, "=", v, "\n");
  want += Cat("BT_REQUEST_TIME=", sig.requestTime, "\nBT_REQUEST_TOKEN=", sig.requestToken,
              "\nBT_PANEL_URL=https://hk.example.com:8888\n");
  EXPECT_EQ(r.out, want);
}

TEST_F(Cloud, BTChildStatusAndStartFailure) {
  // A normal exit passes through unchanged (3 stays 3). In the second case the shell kills itself,
  // and death by signal is reported as 128 plus the signal number, 143 for SIGTERM. A program that
  // cannot be started gives 1 and a message from kestrova itself.
  struct Case {
    std::vector<std::string> command;
    int status;
    std::string out, err;
  } cases[] = {
      {{"sh", "-c", "printf %s \"$BT_PANEL_URL\"; exit 3"}, 3, "https://hk.example.com:8888", ""},
      {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, "", ""},
      {{"kestrova-no-such-program"},
       1,
       "",
       "kestrova: exec: \"kestrova-no-such-program\": executable file not found in $PATH\n"},
  };
  for (const Case& c : cases) {
    // Everything after "--" belongs to the child, so sh receives its -c instead of bt parsing it
    // as a flag.
    std::vector<std::string> args = {"bt", "香港", "--"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    RunResult r = vault->Run(args);
    EXPECT_EQ(r.status, c.status) << c.command.back();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace ks::test
