// The generated completions in the real shells, against an unlocked vault of the local
// service: bash through its completion function (COMP_WORDS / COMP_CWORD) and at an
// interactive prompt, zsh at an interactive prompt, fish through `complete -C`. Titles with
// spaces, quotes and Chinese characters must come out quoted for the shell; without a
// session, or with one that does not open, nothing is offered and nothing is printed.
#include <gtest/gtest.h>
#include <unistd.h>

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

// The scripts under test are read from this directory, by path for bash and fish and through fpath
// for zsh.
const std::string kDocs = KESTROVA_DOCS_DIR;

// Each title brings its own difficulty: a space with Chinese characters, a plain word, a slash
// with a percent sign, quotes with shell operators, and a line feed.
json::Value seed() {
  json::Value s = DefaultSeed();
  AddSeedItem(s, kPersonalVaultName,
              J(R"({"type":"login","title":"我的 伺服器","password":"p1"})"));
  AddSeedItem(s, kPersonalVaultName, J(R"({"type":"login","title":"GitHub","password":"p2"})"));
  AddSeedItem(s, kWorkVaultName, J(R"({"type":"login","title":"db/prod 100%","password":"p3"})"));
  AddSeedItem(s, kWorkVaultName, J(R"({"type":"note","title":"it's \"q\" <&>","notes":"n"})"));
  // A title no shell word can stand for: never offered.
  AddSeedItem(s, kWorkVaultName, J(R"({"type":"note","title":"two\nlines","notes":"n"})"));
  return s;
}

// The path of a program on the search path, or empty text.
std::string which(const std::string& program) {
  // command -v is built into sh, so the lookup needs no other program. Its answer ends in a line
  // feed, which is cut below.
  RunResult r = ks::test::Run("sh", {"-c", Cat("command -v ", program)});
  if (r.status != 0 || r.out.empty()) return "";
  return r.out.substr(0, r.out.size() - 1);
}
bool have(const std::string& program) { return !which(program).empty(); }

// Keeps the order of the output, so a caller can check the order of COMPREPLY; callers that don't
// care sort the result themselves. A candidate with a line feed in it would count as two entries.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::string_view l : Split(text, "\n")) {
    if (!l.empty()) out.emplace_back(l);
  }
  return out;
}

// One logged-in, unlocked vault serves the whole suite. The helpers are static like the vault and
// read it through the pointer, so they may run only between SetUpTestSuite and TearDownTestSuite.
class Completion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vault = std::make_unique<UnlockedVault>(seed()); }
  static void TearDownTestSuite() { vault.reset(); }

  // The shells find the built kestrova first on the search path.
  static RunOptions options(bool session) {
    RunOptions o;
    for (const auto& [k, v] : vault->Env()) o.env[k] = v;
    const std::string bin = std::filesystem::path(KESTROVA_BIN).parent_path();
    o.env["PATH"] = Cat(bin, ":", getenv("PATH"));
    // The titles hold Chinese characters, which the shells must read as characters and not as
    // single bytes to match and quote them.
    o.env["LC_ALL"] = "C.UTF-8";
    // This has to follow the loop above, which copies the vault's session in. std::nullopt leaves
    // the variable without a value, which is not the same as an empty one.
    if (!session) o.env["KESTROVA_SESSION"] = std::nullopt;
    o.timeout = 30s;
    return o;
  }

  // COMPREPLY after the completion function ran on these words (the last one is completed).
  static RunResult bash(const std::vector<std::string>& words, bool session = true) {
    // "bash" becomes $0 and the script path $1; after the shift, only the words to complete are
    // left. COMP_CWORD is the index of the last one, so {"kestrova", "get", ""} gives 2 and asks
    // for completions of an empty word. An empty COMPREPLY prints nothing, since printf would
    // otherwise write one empty line.
    std::vector<std::string> args = {
        "--norc",
        "--noprofile",
        "-c",
        "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
        "COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}; _kestrova; "
        "((${#COMPREPLY[@]} == 0)) || printf '%s\\n' \"${COMPREPLY[@]}\"",
        "bash",
        kDocs + "/kestrova.bash"};
    args.insert(args.end(), words.begin(), words.end());
    return ks::test::Run("bash", args, options(session));
  }

  static RunResult fish(const std::string& line, bool session = true) {
    // ShellQuote keeps the line one argument of complete -C, with its quotes and its trailing
    // space. That space matters: "kestrova get " asks for a new word, "kestrova get" for the
    // command itself.
    return ks::test::Run("fish",
                         {"--no-config", "-c",
                          Cat("source ", kDocs, "/kestrova.fish; complete -C ", ShellQuote(line))},
                         options(session));
  }

  // The interactive shells always get the session. TERM=dumb holds back the control sequences of
  // line editing, which would otherwise mix with the text that typed() searches.
  static PtyProcess::Env ptyEnv() {
    RunOptions o = options(true);
    PtyProcess::Env env(o.env.begin(), o.env.end());
    env["TERM"] = "dumb";
    return env;
  }

  static std::unique_ptr<UnlockedVault> vault;
};

std::unique_ptr<UnlockedVault> Completion::vault;

// Commands, flags and fixed values must be offered without a session, so these runs go without
// one.
TEST_F(Completion, BashCommandsSubcommandsAndFlags) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> want;
  };
  // bash treats "=" as a word of its own, so --type=a arrives as "--type", "=", "a" and must
  // complete like "--type a".
  const Case cases[] = {
      {{"kestrova", ""},
       {"login", "logout", "unlock", "lock", "status", "sync", "list", "get", "totp", "read", "run",
        "inject", "ssh-config", "ssh-agent", "aws", "bt", "add", "import", "version"}},
      {{"kestrova", "lo"}, {"login", "logout", "lock"}},
      {{"kestrova", "get", "-"}, {"--field", "--json", "--vault"}},
      {{"kestrova", "get", "github", "--"}, {"--field", "--json", "--vault"}},
      {{"kestrova", "login", "--"}, {"--email", "--password-stdin", "--server"}},
      {{"kestrova", "inject", "-"}, {"-i", "-o"}},
      {{"kestrova", "add", ""}, {"totp", "ssh"}},
      {{"kestrova", "import", ""}, {"ssh-config"}},
      {{"kestrova", "list", "--type", "s"}, {"ssh", "sshkey"}},
      {{"kestrova", "list", "--type", "=", "a"}, {"aws", "apikey"}},
      {{"kestrova", "get", "--field", "pass"}, {"passphrase", "password"}},
      {{"kestrova", "status", ""}, {}},
      {{"kestrova", "version", ""}, {}},
  };
  for (const Case& c : cases) {
    RunResult r = bash(c.words, /*session=*/false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> got = lines(r.out);
    std::vector<std::string> want = c.want;
    // Only the set of candidates counts here, so both sides are sorted; the next test checks names
    // in the order they come.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << Join(c.words, " ");
  }
}

TEST_F(Completion, BashNamesComeQuotedFromTheUnlockedVault) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> want;  // COMPREPLY in order, quoted as bash will insert it
  };
  // The quoting follows what was typed. A bare word gets backslashes; after an opening single
  // quote the title stays as it is; after a double quote only the inner double quotes are escaped.
  // The closing quote is missing from these candidates, as bash adds it when it inserts one.
  const Case cases[] = {
      {{"kestrova", "get", ""},
       {"GitHub", "db/prod\\ 100%", "it\\'s\\ \\\"q\\\"\\ \\<\\&\\>", "我的\\ 伺服器"}},
      {{"kestrova", "get", "我"}, {"我的\\ 伺服器"}},
      {{"kestrova", "get", "我的\\ 伺"}, {"我的\\ 伺服器"}},
      {{"kestrova", "aws", "'我的 "}, {"'我的 伺服器"}},
      {{"kestrova", "aws", "\"it"}, {"\"it's \\\"q\\\" <&>"}},
      {{"kestrova", "bt", "--json", "db"}, {"db/prod\\ 100%"}},
      // One query only.
      {{"kestrova", "get", "GitHub", ""}, {}},
      {{"kestrova", "list", "--vault", ""}, {"個人", "工作"}},
      {{"kestrova", "get", "--vault", "=", "工"}, {"工作"}},
      {{"kestrova", "get", "--vault", "個人", "G"}, {"GitHub"}},
      // bash splits a reference at ":"; what it replaces is the part after the colon.
      {{"kestrova", "read", "ks", ":", "//"}, {"//\\*/", "//個人/", "//工作/"}},
      {{"kestrova", "read", "ks", ":", "//工作/"},
       {"//工作/db%2Fprod\\ 100%25/", "//工作/it\\'s\\ \\\"q\\\"\\ \\<\\&\\>/"}},
      {{"kestrova", "read", "ks", ":", "//*/Git"}, {"//\\*/GitHub/"}},
      {{"kestrova", "read", "ks", ":", "//個人/GitHub/pass"},
       {"//個人/GitHub/password", "//個人/GitHub/passphrase"}},
  };
  for (const Case& c : cases) {
    RunResult r = bash(c.words);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Not sorted: the names must come in this order, which is byte order for the titles, with the
    // Chinese one last.
    EXPECT_EQ(lines(r.out), c.want) << Join(c.words, " ");
  }
}

TEST_F(Completion, NoSessionOrABadOneOffersNoNamesAndPrintsNothing) {
  RunResult r = bash({"kestrova", "get", ""}, /*session=*/false);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  RunOptions o = options(true);
  // A value is set, but it opens nothing. The bash() helper can only switch the session on or off,
  // so this run is spelled out.
  o.env["KESTROVA_SESSION"] = "not-a-session";
  // The count is printed even when it is zero, so "0" shows that the function returned and left
  // COMPREPLY empty. Empty output alone could also mean that the script stopped early.
  r = ks::test::Run("bash",
                    {"--norc", "--noprofile", "-c",
                     "source \"$1\"; COMP_WORDS=(kestrova get ''); COMP_CWORD=2; _kestrova; echo "
                     "\"${#COMPREPLY[@]}\"",
                     "bash", kDocs + "/kestrova.bash"},
                    o);
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Completion, FishWithABadSessionOffersNoNamesAndPrintsNothing) {
  KS_REQUIRE_TOOL(have("fish"), "fish is not installed");
  RunOptions o = options(true);
  o.env["KESTROVA_SESSION"] = "not-a-session";
  // The space before the closing quote makes fish complete a new, empty word after get, the place
  // where titles would be offered.
  RunResult r = ks::test::Run(
      "fish",
      {"--no-config", "-c", Cat("source ", kDocs, "/kestrova.fish; complete -C 'kestrova get '")},
      o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(Completion, FishOffersCommandsFlagsAndNames) {
  KS_REQUIRE_TOOL(have("fish"), "fish is not installed");
  struct Case {
    std::string line;
    std::vector<std::string> want;  // candidates without their descriptions
  };
  // fish prints candidates unquoted even when the typed word opens a quote, as in "get '我的 ". In
  // references only the slash and the percent sign are encoded here; spaces and quotes stay as
  // they are.
  const Case cases[] = {
      {"kestrova lo", {"lock", "login", "logout"}},
      {"kestrova add ", {"ssh", "totp"}},
      {"kestrova get --", {"--field", "--json", "--vault"}},
      {"kestrova list --type ss", {"ssh", "sshkey"}},
      {"kestrova get ", {"GitHub", "db/prod 100%", "it's \"q\" <&>", "我的 伺服器"}},
      {"kestrova get '我的 ", {"我的 伺服器"}},
      {"kestrova get GitHub ", {}},
      {"kestrova totp --vault 工", {"工作"}},
      {"kestrova read ks://工作/", {"ks://工作/db%2Fprod 100%25/", "ks://工作/it's \"q\" <&>/"}},
  };
  for (const Case& c : cases) {
    RunResult r = fish(c.line);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> got;
    // Cuts the description that fish puts after a tab; a line without one is kept whole.
    for (const std::string& l : lines(r.out)) got.push_back(l.substr(0, l.find('\t')));
    std::vector<std::string> want = c.want;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.line;
  }
}

// Types a line and Tab at an interactive shell, then Ctrl-T, which the shell is set up to
// answer with the edited line between markers.
std::string typed(PtyProcess& sh, const std::string& line) {
  // Marks where this answer can begin, so one shell can serve several calls in a row.
  const size_t before = sh.Output().size();
  sh.Write(Cat(line, "\t\x14"));
  // ReadUntil looks at everything shown so far, where earlier answers stand too.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (sh.Output().find("]@@", before) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    // The text asked for is not expected to appear, so the call only serves to collect output for
    // a short while before the marker is looked for again. A shell that does not answer ends the
    // loop after 20 seconds.
    sh.ReadUntil(Cat("\x01never\x01"), 100ms);
  }
  std::string out = sh.Output().substr(before);
  // The last pair of markers is taken, the opening one searched backwards from the closing one, so
  // text shown before the answer does not get in. The 3 is the length of "@@[".
  size_t end = out.rfind("]@@");
  size_t start = out.rfind("@@[", end);
  if (start == std::string::npos) return "(no answer)";
  return out.substr(start + 3, end - start - 3);
}

TEST_F(Completion, BashInsertsQuotedTitlesAtThePrompt) {
  PtyProcess sh = PtyProcess::Spawn(which("bash"), {"--norc", "--noprofile", "-i"}, ptyEnv());
  // Ctrl-T prints READLINE_LINE between the markers and then empties it, so the next call starts
  // on a clean line. The shell echoes this setup line, so READY and @@ are written in pieces:
  // whole, they would match before the commands had run.
  sh.Write(
      Cat("PS1='$ '; source ", kDocs,
          "/kestrova.bash; bind -x '\"\\C-t\": printf \"@\\x40[%s]\\x40@\" \"$READLINE_LINE\"; "
          "READLINE_LINE='; echo \"RE\"\"ADY\"\n"));
  ASSERT_TRUE(sh.ReadUntil("READY")) << sh.Output();
  // A finished word gets a trailing space, and a quote the user opened is closed before it. A
  // reference that ends in "/" gets no space, because its next part is still to be typed.
  EXPECT_EQ(typed(sh, "kestrova get 我"), "kestrova get 我的\\ 伺服器 ");
  EXPECT_EQ(typed(sh, "kestrova get '我"), "kestrova get '我的 伺服器' ");
  EXPECT_EQ(typed(sh, "kestrova read ks://工作/db"), "kestrova read ks://工作/db%2Fprod\\ 100%25/");
  EXPECT_EQ(typed(sh, "kestrova inj"), "kestrova inject ");
}

TEST_F(Completion, ZshInsertsQuotedTitlesAtThePrompt) {
  KS_REQUIRE_TOOL(have("zsh"), "zsh is not installed");
  PtyProcess sh = PtyProcess::Spawn(which("zsh"), {"-f", "-i"}, ptyEnv());
  // The same handshake as for bash, with a zle widget that prints and clears BUFFER. The directory
  // must be on fpath before compinit runs, as compinit collects the completion functions from
  // there; -u makes it use the directory without asking about its owner or permission bits.
  sh.Write(Cat("PS1='$ '; fpath=(", kDocs,
               " $fpath); autoload -Uz compinit; compinit -u -D; "
               "dumpline() { printf '@\\x40[%s]\\x40@' \"$BUFFER\"; BUFFER= }; zle -N dumpline; "
               "bindkey '^T' dumpline; echo \"RE\"\"ADY\"\n"));
  ASSERT_TRUE(sh.ReadUntil("READY")) << sh.Output();
  EXPECT_EQ(typed(sh, "kestrova get 我"), "kestrova get 我的\\ 伺服器 ");
  // The typed "it" has no quote, so zsh escapes each special character of the title with a
  // backslash, just as bash does.
  EXPECT_EQ(typed(sh, "kestrova get it"), "kestrova get it\\'s\\ \\\"q\\\"\\ \\<\\&\\> ");
  EXPECT_EQ(typed(sh, "kestrova list --vault 工"), "kestrova list --vault 工作 ");
  // No space follows "/" or, in the last case, "=": both leave the word open for the item or the
  // value. The full words above and "totp" below do get one.
  EXPECT_EQ(typed(sh, "kestrova read ks://個"), "kestrova read ks://個人/");
  EXPECT_EQ(typed(sh, "kestrova add t"), "kestrova add totp ");
  EXPECT_EQ(typed(sh, "kestrova get --fi"), "kestrova get --field=");
}

}  // namespace
}  // namespace ks::test
