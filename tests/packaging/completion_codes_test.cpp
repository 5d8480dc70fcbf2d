// Completion of what a command can use: `totp` offers only the items that give a code, and the
// SSH commands offer their flags, in bash (its completion function), zsh (at a prompt) and fish.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/strings.h"
#include "e2e/unlocked_vault.h"
#include "support/env.h"
#include "support/json.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/service.h"

namespace ks::test {
namespace {

using namespace std::chrono_literals;

// Where the completion scripts lie: kestrova.bash and kestrova.fish are sourced from here by path,
// while zsh gets the directory on its fpath.
const std::string kDocs = KESTROVA_DOCS_DIR;

// Two items with a code and two without. Three of the titles start with G, so "totp G" must give
// only "GitHub 2FA" while "get G" gives "Gandi", "GitHub" and "GitHub 2FA".
json::Value seed() {
  json::Value s = DefaultSeed();
  AddSeedItem(
      s, kPersonalVaultName,
      J(R"({"type":"totp","title":"GitHub 2FA","totp":"otpauth://totp/GitHub:me?secret=JBSWY3DPEHPK3PXP"})"));
  AddSeedItem(s, kWorkVaultName, J(R"({"type":"totp","title":"雲端 'root'","totp":"GEZDGNBV"})"));
  AddSeedItem(s, kPersonalVaultName, J(R"({"type":"login","title":"GitHub","password":"p"})"));
  AddSeedItem(s, kWorkVaultName, J(R"({"type":"note","title":"Gandi","notes":"n"})"));
  return s;
}

// Asks sh for the path of a program and cuts the final line feed; a failed lookup gives empty
// text. The name goes into the command unquoted, so it must be a plain word.
std::string which(const std::string& program) {
  RunResult r = ks::test::Run("sh", {"-c", Cat("command -v ", program)});
  if (r.status != 0 || r.out.empty()) return "";
  return r.out.substr(0, r.out.size() - 1);
}

// Sorts by bytes, so Chinese titles come after ASCII ones; the expected lists have to be written
// in that order.
std::vector<std::string> sortedLines(const std::string& text, bool cutDescription = false) {
  std::vector<std::string> out;
  for (std::string_view l : Split(text, "\n")) {
    if (l.empty()) continue;
    // fish puts a description after a tab. Without a tab, find gives npos and the whole line
    // stays.
    if (cutDescription) l = l.substr(0, l.find('\t'));
    out.emplace_back(l);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The tests share one vault, because building it means a login and an unlock run. The pointer lets
// that wait until the suite starts and lets the service go when the suite ends.
class CompletionCodes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vault = std::make_unique<UnlockedVault>(seed()); }
  static void TearDownTestSuite() { vault.reset(); }

  static RunOptions options() {
    RunOptions o;
    for (const auto& [k, v] : vault->Env()) o.env[k] = v;
    const std::string bin = std::filesystem::path(KESTROVA_BIN).parent_path();
    // The built kestrova's directory comes first, so the completion scripts call that one and not
    // an installed one.
    o.env["PATH"] = Cat(bin, ":", getenv("PATH"));
    o.env["LC_ALL"] = "C.UTF-8";
    o.timeout = 30s;
    return o;
  }

  static std::unique_ptr<UnlockedVault> vault;
};

std::unique_ptr<UnlockedVault> CompletionCodes::vault;

struct Case {
  std::vector<std::string> words;  // the last one is completed
  std::vector<std::string> want;   // sorted
};

const std::vector<Case>& cases() {
  // Each word stands as bash would hold it in COMP_WORDS, and the wanted text is already quoted
  // for bash. With a title already given, as in the third case, nothing more is offered.
  static const std::vector<Case> c = {
      {{"kestrova", "totp", ""}, {"GitHub\\ 2FA", "雲端\\ \\'root\\'"}},
      {{"kestrova", "totp", "G"}, {"GitHub\\ 2FA"}},
      {{"kestrova", "totp", "GitHub 2FA", ""}, {}},
      {{"kestrova", "get", "G"}, {"Gandi", "GitHub", "GitHub\\ 2FA"}},
      {{"kestrova", "ssh-config", "-"}, {"--write"}},
      {{"kestrova", "ssh-agent", "-"}, {"--socket"}},
  };
  return c;
}

TEST_F(CompletionCodes, BashTotpOffersOnlyItemsWithACode) {
  for (const Case& c : cases()) {
    // The script path is $1 and is shifted away, so the words left fill COMP_WORDS: for kestrova,
    // totp, G, COMP_CWORD is 3 - 1 = 2. The count is tested before printing because printf with no
    // arguments would still write an empty line.
    std::vector<std::string> args = {
        "--norc",
        "--noprofile",
        "-c",
        "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
        "COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}; _kestrova; "
        "((${#COMPREPLY[@]} == 0)) || printf '%s\\n' \"${COMPREPLY[@]}\"",
        "bash",
        kDocs + "/kestrova.bash"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    RunResult r = ks::test::Run("bash", args, options());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sortedLines(r.out), c.want) << Join(c.words, " ");
  }
}

TEST_F(CompletionCodes, FishTotpOffersOnlyItemsWithACode) {
  KS_REQUIRE_TOOL(!which("fish").empty(), "fish is not installed");
  struct FishCase {
    std::string line;
    std::vector<std::string> want;  // sorted, without descriptions
  };
  // fish lists plain titles, without quoting. In the second case --vault does not narrow the list:
  // "GitHub 2FA" is still expected although it was seeded in the personal vault.
  const FishCase fishCases[] = {
      {"kestrova totp ", {"GitHub 2FA", "雲端 'root'"}},
      {"kestrova totp --vault 工作 ", {"GitHub 2FA", "雲端 'root'"}},
      {"kestrova ssh-config --", {"--write"}},
      {"kestrova ssh-agent --", {"--socket"}},
  };
  for (const FishCase& c : fishCases) {
    RunResult r =
        ks::test::Run("fish",
                      {"--no-config", "-c",
                       Cat("source ", kDocs, "/kestrova.fish; complete -C ", ShellQuote(c.line))},
                      options());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sortedLines(r.out, /*cutDescription=*/true), c.want) << c.line;
  }
}

// Types a line and Tab at an interactive zsh, then Ctrl-T, which prints the edited line
// between markers.
std::string typed(PtyProcess& sh, const std::string& line) {
  // Earlier answers stay in the output with the same markers, so the search starts behind them.
  const size_t before = sh.Output().size();
  sh.Write(Cat(line, "\t\x14"));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (sh.Output().find("]@@", before) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    sh.ReadUntil("\x01never\x01", 100ms);
  }
  std::string out = sh.Output().substr(before);
  // For "@@[kestrova totp ]@@" start is 0 and end is 17, so 17 - 0 - 3 = 14 characters are taken,
  // the trailing space included.
  size_t end = out.rfind("]@@");
  size_t start = out.rfind("@@[", end);
  if (start == std::string::npos) return "(no answer)";
  return out.substr(start + 3, end - start - 3);
}

TEST_F(CompletionCodes, ZshTotpInsertsTheOneItemWithACode) {
  KS_REQUIRE_TOOL(!which("zsh").empty(), "zsh is not installed");
  RunOptions o = options();
  PtyProcess::Env env(o.env.begin(), o.env.end());
  env["TERM"] = "dumb";
  PtyProcess sh = PtyProcess::Spawn(which("zsh"), {"-f", "-i"}, env);
  // The terminal echoes this line, so READY and the @@ markers are spelled in pieces here and
  // appear whole only when the commands run. fpath must be set before compinit, which looks for
  // completion functions there; -D keeps it from writing a dump file.
  sh.Write(Cat("PS1='$ '; fpath=(", kDocs,
               " $fpath); autoload -Uz compinit; compinit -u -D; "
               "dumpline() { printf '@\\x40[%s]\\x40@' \"$BUFFER\"; BUFFER= }; zle -N dumpline; "
               "bindkey '^T' dumpline; echo \"RE\"\"ADY\"\n"));
  ASSERT_TRUE(sh.ReadUntil("READY")) << sh.Output();
  // The login and the note that start with G are not offered: GitHub 2FA is the only one.
  EXPECT_EQ(typed(sh, "kestrova totp G"), "kestrova totp GitHub\\ 2FA ");
  // A flag that takes a value ends in "=" without a space, so the value can be typed right after
  // it.
  EXPECT_EQ(typed(sh, "kestrova ssh-agent --so"), "kestrova ssh-agent --socket=");
}

}  // namespace
}  // namespace ks::test
