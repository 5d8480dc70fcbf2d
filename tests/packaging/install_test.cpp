// What installing gives: the tree under a fresh prefix, where the shells look for
// completions, the manual page as man and groff render it, and the Debian package as dpkg
// and lintian see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/strings.h"
#include "support/env.h"
#include "support/process.h"

namespace ks::test {
namespace {

namespace fs = std::filesystem;

// Drives cmake, cpack and the installed program as child processes and compares their exit
// statuses, output and file listings with literal expectations. The build and docs folders are
// compile-time macros, and the build tree must already be built, because cmake --install only
// copies from it. Tests that produce files put them in a TempDir of their own, so no test depends
// on another having run. Checks that need external tools are guarded by have() through
// KS_REQUIRE_TOOL.
const std::string kBuild = KESTROVA_BUILD_DIR;
const std::string kDocs = KESTROVA_DOCS_DIR;

// command -v is a shell builtin, hence the sh. The name is pasted into the shell text unquoted, so
// pass a plain program name.
bool have(const std::string& program) {
  return ks::test::Run("sh", {"-c", Cat("command -v ", program)}).status == 0;
}

// Every file and folder under root, relative, sorted; folders end in "/".
std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> out;
  // The iterator throws if root does not exist, and it visits entries in no specified order, hence
  // the sort below.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    if (e.is_directory()) rel += "/";
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Strips the line end that a tool prints after a path, since the result is joined with a file
// name; leading blanks stay.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Gives cpack and lintian four minutes; the other options keep their defaults, and callers may add
// to the copy.
RunOptions slow() {
  RunOptions o;
  o.timeout = std::chrono::seconds(240);
  return o;
}

// --prefix overrides the prefix the build was configured with, so one build tree serves each test.
// With a system prefix such as /usr, opts must set DESTDIR, or the files go into the running
// system.
RunResult install(const std::string& prefix, const RunOptions& opts = {}) {
  return ks::test::Run("cmake", {"--install", kBuild, "--prefix", prefix}, opts);
}

TEST(Install, PutsTheProgramManualAndCompletionsUnderThePrefix) {
  TempDir dir;
  const std::string prefix = dir / "usr-local";
  RunResult r = install(prefix);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> want = {
      "bin/",
      "bin/kestrova",
      "share/",
      "share/bash-completion/",
      "share/bash-completion/completions/",
      "share/bash-completion/completions/kestrova",
      "share/fish/",
      "share/fish/vendor_completions.d/",
      "share/fish/vendor_completions.d/kestrova.fish",
      "share/man/",
      "share/man/man1/",
      "share/man/man1/kestrova.1.gz",
      "share/zsh/",
      "share/zsh/site-functions/",
      "share/zsh/site-functions/_kestrova",
  };
  // Equality of the whole list catches an extra file as well as a missing one. New entries in want
  // must keep byte order, each folder just before its contents.
  EXPECT_EQ(tree(prefix), want);
  EXPECT_EQ(FileMode(prefix + "/bin/kestrova"), 0755);
  EXPECT_EQ(FileMode(prefix + "/share/man/man1/kestrova.1.gz"), 0644);

  r = ks::test::Run(prefix + "/bin/kestrova", {"version"});
  EXPECT_EQ(r.out, "kestrova 1.2.14\n");
  EXPECT_EQ(r.status, 0);
  // The installed program is the whole program: it needs nothing else under the prefix.
  RunOptions home;
  // Nothing here creates this folder, so the program starts with no login: status reports that and
  // exits 0, while sync needs a login and exits 3.
  home.env["KESTROVA_HOME"] = dir / "state";
  r = ks::test::Run(prefix + "/bin/kestrova", {"status"}, home);
  EXPECT_EQ(r.out, "尚未登入\n");
  EXPECT_EQ(r.status, 0) << r.err;
  r = ks::test::Run(prefix + "/bin/kestrova", {"sync"}, home);
  EXPECT_EQ(r.err, "kestrova: 尚未登入，請先執行 kestrova login\n");
  EXPECT_EQ(r.status, 3);
  // The compressed page is the generated one.
  r = ks::test::Run("sh", {"-c", Cat("gzip -dc ", prefix, "/share/man/man1/kestrova.1.gz | cmp - ",
                                     kDocs, "/kestrova.1")});
  // A pipeline's status is that of its last command, so this is cmp's answer: 0 only when the
  // bytes are identical.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Under /usr the completions go where the shells' own packages say completions of other
// packages live.
TEST(Install, UnderUsrTheShellsFindTheCompletions) {
  TempDir dir;
  RunOptions o;
  // DESTDIR is put in front of the prefix, so /usr/share lands in root/usr/share inside the
  // temporary directory.
  o.env["DESTDIR"] = dir / "root";
  RunResult r = install("/usr", o);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string root = dir / "root";

  std::vector<std::pair<std::string, std::string>> places;
  if (have("pkg-config")) {
    RunResult bc = ks::test::Run("pkg-config", {"--variable=completionsdir", "bash-completion"});
    // A failing pkg-config means it does not know that shell's package, so the shell is left out.
    if (bc.status == 0) places.emplace_back(trimmed(bc.out), "kestrova");
    RunResult fc = ks::test::Run("pkg-config", {"--variable=completionsdir", "fish"});
    if (fc.status == 0) places.emplace_back(trimmed(fc.out), "kestrova.fish");
  }
  if (have("zsh")) {
    // -f skips the user's startup files, which could change fpath; print -l writes one folder per
    // line, which the search for vendor plus a newline relies on.
    RunResult z = ks::test::Run("zsh", {"-fc", "print -l $fpath"});
    const std::string vendor = "/usr/share/zsh/vendor-completions";
    ASSERT_NE(z.out.find(vendor + "\n"), std::string::npos) << z.out;
    places.emplace_back(vendor, "_kestrova");
  }
  // Without this the loop below would pass having checked nothing.
  KS_REQUIRE_TOOL(!places.empty(), "no shell tells where its completions live");
  for (const auto& [folder, name] : places) {
    EXPECT_TRUE(FileExists(Cat(root, folder, "/", name))) << folder << "/" << name;
  }
  // A fresh prefix gets the zsh file in site-functions; under /usr it must be in
  // vendor-completions alone.
  EXPECT_FALSE(FileExists(root + "/usr/share/zsh/site-functions/_kestrova"));
}

TEST(ManualPage, RendersWithoutWarnings) {
  KS_REQUIRE_TOOL(have("groff") && have("preconv"), "groff is not installed");
  const std::string page = kDocs + "/kestrova.1";
  RunResult r =
      ks::test::Run("sh", {"-c", Cat("preconv -e UTF-8 ", page, " | groff -ww -z -man -Tutf8")});
  EXPECT_EQ(r.status, 0);
  // groff can warn and still exit 0, so the empty stderr is the real check; -z suppresses the
  // rendered page.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");

  KS_REQUIRE_TOOL(have("man"), "man-db is not installed");
  RunOptions o;
  o.env["LC_ALL"] = "C.UTF-8";
  // A fixed width keeps line breaks the same on every terminal; the searches below match whole
  // lines with their exact indentation.
  o.env["MANWIDTH"] = "80";
  r = ks::test::Run("man", {"--warnings", "-E", "UTF-8", "-l", page}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Each command has its own part; the environment and the exit statuses are there.
  for (const char* heading :
       {"名稱", "用法", "說明", "指令", "環境變數", "檔案", "結束狀態", "範例"}) {
    EXPECT_NE(r.out.find(Cat("\n", heading, "\n")), std::string::npos) << heading;
  }
  for (const char* cmd :
       {"login", "logout", "unlock", "lock", "status", "sync", "list", "get", "totp", "read", "run",
        "inject", "ssh-config", "ssh-agent", "aws", "bt", "add", "import", "version"}) {
    // The newlines and the three-blank indent match only a command's own heading, not a mention of
    // it in running text.
    EXPECT_NE(r.out.find(Cat("\n   ", cmd, "\n")), std::string::npos) << cmd;
  }
  for (const char* var :
       {"KESTROVA_HOME", "KESTROVA_SERVER", "KESTROVA_SESSION", "SSL_CERT_FILE"}) {
    EXPECT_NE(r.out.find(Cat("\n       ", var, "\n")), std::string::npos) << var;
  }
  EXPECT_NE(
      r.out.find("              --password-stdin\n                     從 stdin 讀登入密碼\n"),
      std::string::npos);
}

TEST(DebianPackage, HasShlibDependsNoScriptsAndPassesLintian) {
  KS_REQUIRE_TOOL(have("dpkg-deb") && have("dpkg-shlibdeps"), "dpkg-dev is not installed");
  TempDir dir;
  RunResult r = ks::test::Run(
      "cpack", {"-G", "DEB", "--config", kBuild + "/CPackConfig.cmake", "-B", dir.path()}, slow());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The version is spelled out here, in the field check below and in the version output of the
  // first test; they change together.
  const std::string deb = dir / "kestrova_1.2.14-1_amd64.deb";
  ASSERT_TRUE(FileExists(deb)) << r.out;

  r = ks::test::Run("dpkg-deb", {"-f", deb, "Package", "Version", "Architecture", "Section"});
  EXPECT_EQ(r.out, "Package: kestrova\nVersion: 1.2.14-1\nArchitecture: amd64\nSection: utils\n");
  // Asked for a single field, dpkg-deb prints the bare value without its name.
  r = ks::test::Run("dpkg-deb", {"-f", deb, "Depends"});
  for (const char* lib : {"libc6 (>= ", "libcurl4 (>= ", "libssl3 (>= ", "libstdc++6 (>= "}) {
    // Only the start of each relation is compared, as the minimum version depends on the libraries
    // built against.
    EXPECT_NE(r.out.find(lib), std::string::npos) << r.out;
  }
  // The control archive holds the control file and the checksums, no maintainer scripts.
  r = ks::test::Run("sh", {"-c", Cat("dpkg-deb --ctrl-tarfile ", deb, " | tar -t | sort")});
  EXPECT_EQ(r.out, "./control\n./md5sums\n");
  // Column 6 of the listing is the path; the columns dropped hold mode, owner, size, date and
  // time.
  r = ks::test::Run("sh", {"-c", Cat("dpkg-deb -c ", deb, " | awk '{print $6}' | sort")});
  EXPECT_EQ(
      r.out,
      "./usr/\n./usr/bin/\n./usr/bin/kestrova\n./usr/share/\n./usr/"
      "share/bash-completion/\n"
      "./usr/share/bash-completion/completions/\n./usr/share/bash-completion/completions/kestrova\n"
      "./usr/share/doc/\n./usr/share/doc/kestrova/\n./usr/share/doc/kestrova/changelog.Debian.gz\n"
      "./usr/share/doc/kestrova/copyright\n./usr/share/fish/\n./usr/share/fish/"
      "vendor_completions.d/\n"
      "./usr/share/fish/vendor_completions.d/kestrova.fish\n./usr/share/lintian/\n"
      "./usr/share/lintian/overrides/\n./usr/share/lintian/overrides/kestrova\n./usr/share/man/\n"
      "./usr/share/man/man1/\n./usr/share/man/man1/kestrova.1.gz\n./usr/share/zsh/\n"
      "./usr/share/zsh/vendor-completions/\n./usr/share/zsh/vendor-completions/_kestrova\n");

  // Asked for only here, so the package checks above run without lintian too.
  KS_REQUIRE_TOOL(have("lintian"), "lintian is not installed");
  // lintian leaves a temporary file of its own behind (mldbm-elf-*): in the test's directory,
  // which goes with the test.
  RunOptions lint = slow();
  lint.env["TMPDIR"] = dir.path();
  r = ks::test::Run("lintian", {"--fail-on", "error,warning", deb}, lint);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Stricter than the status: a tag below warning level that lintian prints fails here as well.
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace ks::test
