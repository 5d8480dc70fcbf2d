// The manual page against the program it describes: each command's synopsis and flags as the
// program's own help prints them, the date of the version's changelog entry, the sections a
// newcomer looks for.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/strings.h"
#include "support/env.h"
#include "support/process.h"

namespace ks::test {
namespace {

const std::string kDocs = KESTROVA_DOCS_DIR;

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool have(const std::string& program) {
  return ks::test::Run("sh", {"-c", Cat("command -v ", program)}).status == 0;
}

// The roff source without its break points and escapes, as the text a reader sees.
std::string plain(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      const char c = line[i + 1];
      if (c == ':' || c == '&') {
        ++i;
        continue;
      }
      if (c == 'e' || c == '-') {
        out.push_back(c == 'e' ? '\\' : '-');
        ++i;
        continue;
      }
      if (c == 'f' && i + 2 < line.size()) {
        i += 2;
        continue;
      }
    }
    out.push_back(line[i]);
  }
  return out;
}

// One form of a command as the manual page shows it: the synopsis and the flags listed under it.
struct ManForm {
  std::string synopsis;
  std::vector<std::string> flags;  // "--name string", "-i string", "--json"
};

// The forms under each command's heading (.SS name), up to the next section.
std::map<std::string, std::vector<ManForm>> manForms(const std::string& page) {
  std::map<std::string, std::vector<ManForm>> out;
  std::vector<std::string_view> lines = Split(page, "\n");
  std::string cmd;
  bool inCommands = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    if (l.starts_with(".SH ")) {
      inCommands = l == ".SH 指令";
      cmd.clear();
      continue;
    }
    if (!inCommands) continue;
    if (l.starts_with(".SS ")) {
      cmd = std::string(l.substr(4));
      out[cmd];
      continue;
    }
    if (cmd.empty()) continue;
    if (l.starts_with("\\fBkestrova\\fR ")) {
      out[cmd].push_back({plain(l.substr(15)), {}});
    } else if (l == ".TP" && i + 1 < lines.size() && !out[cmd].empty()) {
      out[cmd].back().flags.push_back(plain(lines[i + 1]));
    }
  }
  return out;
}

// What `kestrova WORDS --help` prints: the synopsis after "用法：kestrova " and the flags, each
// as "-name" or "--name" the way the synopses write them, with its value word.
ManForm help(const std::vector<std::string>& words) {
  std::vector<std::string> args = words;
  args.push_back("--help");
  RunResult r = Kestrova(args);
  EXPECT_EQ(r.status, 0) << Join(words, " ") << ": " << r.err;
  EXPECT_EQ(r.out, "");
  ManForm f;
  for (std::string_view l : Split(r.err, "\n")) {
    if (l.starts_with("用法：kestrova ")) {
      f.synopsis = std::string(l.substr(std::string_view("用法：kestrova ").size()));
    } else if (l.starts_with("  -")) {
      std::string name(l.substr(3));
      if (size_t tab = name.find('\t'); tab != std::string::npos) name.resize(tab);
      f.flags.push_back(Cat(name.find_first_of(" ") == 1 || name.size() == 1 ? "-" : "--", name));
    }
  }
  return f;
}

TEST(ManualPage, SynopsesAndFlagsAreTheOnesTheHelpPrints) {
  const std::map<std::string, std::vector<ManForm>> forms =
      manForms(fileText(kDocs + "/kestrova.1"));
  // The commands the usage screen lists, each with its forms: a command with sub-commands
  // names them in its synopsis ("add totp … | add ssh …").
  RunResult usage = Kestrova({"--help"});
  ASSERT_EQ(usage.status, 0);
  std::vector<std::string> names;
  for (std::string_view l : Split(usage.err, "\n")) {
    if (l.starts_with("  ")) names.emplace_back(Split(l.substr(2), " ")[0]);
  }
  ASSERT_EQ(names.size(), 19u);
  for (const std::string& name : names) {
    auto it = forms.find(name);
    ASSERT_NE(it, forms.end()) << name;
    ASSERT_FALSE(it->second.empty()) << name;
    for (const ManForm& f : it->second) {
      std::vector<std::string_view> words = Split(f.synopsis, " ");
      ASSERT_EQ(words[0], name);
      if (name == "version") {
        // version answers every argument, --help too, with the version line.
        EXPECT_EQ(f.synopsis, "version");
        EXPECT_TRUE(f.flags.empty());
        continue;
      }
      std::vector<std::string> cmd = {name};
      if (it->second.size() > 1 || name == "import") cmd.emplace_back(words[1]);
      ManForm want = help(cmd);
      EXPECT_EQ(f.synopsis, want.synopsis) << Join(cmd, " ");
      EXPECT_EQ(f.flags, want.flags) << Join(cmd, " ");
    }
  }
  // The sub-commands of add, each with all it takes.
  ASSERT_EQ(forms.at("add").size(), 2u);
  EXPECT_EQ(forms.at("add")[0].synopsis,
            "add totp <otpauth://…|otpauth-migration://…|Base32 金鑰> [--title T] [--vault NAME]");
  EXPECT_EQ(forms.at("add")[1].synopsis,
            "add ssh --host H [--user U] [--port P] --key-file F [--title T] [--alias A] "
            "[--vault NAME]");
}

TEST(ManualPage, IsDatedByTheVersionsChangelogEntry) {
  // The date of the first entry's trailer line, as date(1) reads it.
  const std::string changelog = fileText(Cat(KESTROVA_SOURCE_DIR, "/packaging/changelog.Debian"));
  const size_t at = changelog.find("\n -- ");
  ASSERT_NE(at, std::string::npos);
  const size_t gap = changelog.find(">  ", at);
  ASSERT_NE(gap, std::string::npos);
  const std::string when = changelog.substr(gap + 3, changelog.find('\n', gap) - gap - 3);
  RunResult d = ks::test::Run("date", {"-u", "-d", when, "+%Y-%m-%d"});
  ASSERT_EQ(d.status, 0) << d.err;
  const std::string page = fileText(kDocs + "/kestrova.1");
  EXPECT_NE(page.find(Cat("\n.TH KESTROVA 1 ", d.out.substr(0, 10), " \"kestrova 1.2.14\" ")),
            std::string::npos)
      << page.substr(0, 200);
}

TEST(ManualPage, ShowsSessionsVersionAndSeeAlso) {
  KS_REQUIRE_TOOL(have("man"), "man-db is not installed");
  RunOptions o;
  o.env["LC_ALL"] = "C.UTF-8";
  o.env["MANWIDTH"] = "200";
  RunResult r = ks::test::Run("man", {"--warnings", "-E", "UTF-8", "-l", kDocs + "/kestrova.1"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\n解鎖與 session\n"), std::string::npos);
  EXPECT_NE(r.out.find("再執行一次 unlock，其他 shell 裡的 session 就失效"), std::string::npos);
  EXPECT_NE(r.out.find("標題裡的空格寫成 %20"), std::string::npos);
  EXPECT_NE(r.out.find("ks://個人/GitHub%202FA/totp"), std::string::npos);
  EXPECT_NE(r.out.find("空格沒寫成 %20 的參照會原樣留在"), std::string::npos);
  EXPECT_NE(
      r.out.find(
          "\n       版本\n\n           印出 kestrova 與版本號\n           kestrova version\n"),
      std::string::npos);
  EXPECT_NE(r.out.find("\n參見\n       ssh_config(5), ssh(1), ssh-agent(1), ssh-add(1)\n"),
            std::string::npos);
}

}  // namespace
}  // namespace ks::test
