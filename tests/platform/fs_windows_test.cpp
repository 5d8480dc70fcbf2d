// Files on Windows: owner-only files and directories carry a protected access list that
// grants this user alone full control (what Windows OpenSSH asks of its configuration), the
// replace by rename (the POSIX-semantics one, or the classic one where there is none), the
// failure texts with the system's reasons, and the path forms.
#include "platform/windows_support.h"
// (keep this order)
#include <aclapi.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/strings.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "platform/owner_file.h"
#include "platform/replace_file.h"

namespace ks::platform {
namespace {

std::string tempDir(const char* name) {
  wchar_t tmp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, tmp);
  const std::string dir = JoinPath(win::Narrow(tmp, ::wcslen(tmp)), name);
  EXPECT_TRUE(MakeDirs(dir, Access::OwnerOnly));
  return dir;
}

// The access list of path: whether it is protected, and its entries as (SID text, mask).
struct AccessList {
  bool isProtected = false;
  std::vector<std::pair<std::string, ACCESS_MASK>> allowed;
  int others = 0;  // entries that are not "allowed"
};

std::string sidText(PSID sid) {
  wchar_t name[256], domain[256];
  DWORD n = 256, d = 256;
  SID_NAME_USE use;
  if (!::LookupAccountSidW(nullptr, sid, name, &n, domain, &d, &use)) return "?";
  return win::Narrow(name, n);
}

AccessList accessOf(const std::string& path) {
  AccessList out;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  EXPECT_EQ(
      ::GetNamedSecurityInfoW(win::Wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &sd),
      static_cast<DWORD>(ERROR_SUCCESS));
  if (sd == nullptr) return out;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(sd, &control, &revision);
  out.isProtected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      out.allowed.emplace_back(sidText(&allowed->SidStart), allowed->Mask);
    } else {
      ++out.others;
    }
  }
  ::LocalFree(sd);
  return out;
}

std::string thisUser() {
  wchar_t name[256];
  DWORD n = 256;
  ::GetUserNameW(name, &n);
  return win::Narrow(name, n > 0 ? n - 1 : 0);
}

void expectOwnerOnly(const std::string& path) {
  const AccessList acl = accessOf(path);
  EXPECT_TRUE(acl.isProtected) << path;
  ASSERT_EQ(acl.allowed.size(), 1u) << path;
  EXPECT_EQ(acl.allowed[0].first, thisUser()) << path;
  EXPECT_EQ(acl.allowed[0].second, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS)) << path;
  EXPECT_EQ(acl.others, 0) << path;
}

TEST(FsWindows, OwnerOnlyFilesAndDirectories) {
  const std::string dir = tempDir("kestrova-fs-test");
  const std::string sub = JoinPath(dir, "keys", "deep");
  ASSERT_TRUE(MakeDirs(sub, Access::OwnerOnly));
  expectOwnerOnly(sub);
  const std::string f = JoinPath(dir, "known_hosts");
  ASSERT_TRUE(WriteFile(f, "x\n", Access::OwnerOnly));
  expectOwnerOnly(f);
  Result<File> tmp = CreateTempNextTo(JoinPath(dir, "cli.json"));
  ASSERT_TRUE(tmp) << tmp.error().Text();
  expectOwnerOnly(tmp->path());
  const std::string tmpPath = tmp->path();
  ASSERT_TRUE(tmp->Close());
  ASSERT_TRUE(Remove(tmpPath));

  // inject -o: a new file, and an existing readable one tightened before it is rewritten.
  const std::string out = JoinPath(dir, "out.env");
  ASSERT_TRUE(WriteOwnerOnly(out, "A=1\n"));
  expectOwnerOnly(out);
  const std::string old = JoinPath(dir, "old.env");
  ASSERT_TRUE(WriteFile(old, "old contents, longer\n", Access::Readable));
  ASSERT_TRUE(WriteOwnerOnly(old, "B=2\n"));
  expectOwnerOnly(old);
  EXPECT_EQ(*ReadFile(old), "B=2\n");

  // ~/.ssh/config replaced whole: the new file keeps the old one's access list.
  const std::string config = JoinPath(dir, "config");
  ASSERT_TRUE(RewriteFile(config, "Include x\n", Access::OwnerOnly));
  expectOwnerOnly(config);
  ASSERT_TRUE(RewriteFile(config, "Include y\n", Access::Readable));
  expectOwnerOnly(config);
  EXPECT_EQ(*ReadFile(config), "Include y\n");
}

// What the files and directories are made with, read from the descriptor itself (this part
// runs under wine too).
TEST(FsWindows, OwnerOnlyDescriptor) {
  for (bool directory : {false, true}) {
    win::OwnerOnlySecurity sec(directory);
    ASSERT_TRUE(sec.ok()) << sec.code();
    SECURITY_ATTRIBUTES* sa = sec.attributes();
    ASSERT_NE(sa, nullptr);
    EXPECT_FALSE(sa->bInheritHandle);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(sa->lpSecurityDescriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0);
    EXPECT_NE(control & SE_DACL_PRESENT, 0);
    PACL acl = sec.acl();
    ASSERT_NE(acl, nullptr);
    ASSERT_EQ(acl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(acl, 0, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags,
              directory ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0);
    EXPECT_EQ(allowed->Mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
    EXPECT_EQ(sidText(&allowed->SidStart), thisUser());
  }
}

TEST(FsWindows, RenameReplacesAndFailuresNameTheReason) {
  const std::string dir = tempDir("kestrova-fs-test2");
  const std::string a = JoinPath(dir, "a"), b = JoinPath(dir, "b");
  ASSERT_TRUE(WriteFile(a, "A", Access::OwnerOnly));
  ASSERT_TRUE(WriteFile(b, "B", Access::OwnerOnly));
  ASSERT_TRUE(Rename(a, b));
  EXPECT_EQ(*ReadFile(b), "A");
  EXPECT_FALSE(Exists(a));

  Result<std::string> r = ReadFile(a);
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsNotExist(r.error()));
  EXPECT_EQ(r.error().Text(), "open " + a + ": " + SystemErrorText(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(IsNotExist(ReadFile(JoinPath(dir, "no", "such")).error()));
  ASSERT_TRUE(WriteFile(b, "A", Access::OwnerOnly));
  Status s = WriteFileExclusive(b, "x", Access::OwnerOnly);
  ASSERT_FALSE(s);
  EXPECT_FALSE(IsNotExist(s.error()));

  ASSERT_TRUE(WriteFile(JoinPath(dir, "Zed"), "", Access::Readable));
  ASSERT_TRUE(MakeDirs(JoinPath(dir, "dir"), Access::Readable));
  Result<std::vector<std::string>> names = ListDir(dir);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"Zed", "b", "dir"}));
  Result<FileInfo> st = Stat(JoinPath(dir, "dir"));
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->isDir);
  st = Stat(b);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->isRegular);
  EXPECT_EQ(st->size, 1);
}

// A POSIX step for RenameWith that answers the codes of answers[], one a call, then 0 (without
// renaming anything), and counts its calls.
struct StepScript {
  std::vector<DWORD> answers;
  size_t calls = 0;
};
StepScript stepScript;
DWORD scriptedStep(const std::wstring&, const std::wstring&) {
  const size_t i = stepScript.calls++;
  return i < stepScript.answers.size() ? stepScript.answers[i] : 0;
}

TEST(FsWindows, RenameTakesTheClassicWayWhereThereIsNoPosixRename) {
  const std::string dir = tempDir("kestrova-fs-rename");
  const std::string a = JoinPath(dir, "a"), b = JoinPath(dir, "b");
  // The answers of the systems and file systems without it: the classic rename replaces b.
  for (DWORD code : {DWORD{ERROR_INVALID_PARAMETER}, DWORD{ERROR_NOT_SUPPORTED},
                     DWORD{ERROR_INVALID_FUNCTION}}) {
    EXPECT_TRUE(win::IsPosixRenameUnsupported(code)) << code;
    ASSERT_TRUE(WriteFile(a, "A", Access::OwnerOnly));
    ASSERT_TRUE(WriteFile(b, "B", Access::OwnerOnly));
    stepScript = {{code}};
    Status s = win::RenameWith(a, b, scriptedStep);
    ASSERT_TRUE(s) << code << ": " << s.error().Text();
    EXPECT_EQ(stepScript.calls, 1u) << code;
    EXPECT_EQ(*ReadFile(b), "A") << code;
    EXPECT_FALSE(Exists(a)) << code;
  }

  // A sharing violation is waited out on the POSIX way; the classic one is never taken (a
  // step that answers 0 leaves both files as they were).
  ASSERT_TRUE(WriteFile(a, "A", Access::OwnerOnly));
  ASSERT_TRUE(WriteFile(b, "B", Access::OwnerOnly));
  stepScript = {{ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED}};
  ASSERT_TRUE(win::RenameWith(a, b, scriptedStep));
  EXPECT_EQ(stepScript.calls, 3u);
  EXPECT_EQ(*ReadFile(a), "A");
  EXPECT_EQ(*ReadFile(b), "B");

  // Any other answer is the failure, at once and unchanged.
  stepScript = {{ERROR_PATH_NOT_FOUND}};
  Status s = win::RenameWith(a, b, scriptedStep);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(),
            "rename " + a + " " + b + ": " + SystemErrorText(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(stepScript.calls, 1u);
  EXPECT_EQ(*ReadFile(a), "A");
  EXPECT_EQ(*ReadFile(b), "B");
}

// What a handle reads from its position to the end.
std::string readRest(HANDLE h) {
  char buf[64];
  DWORD got = 0;
  if (!::ReadFile(h, buf, sizeof buf, &got, nullptr))
    return "<" + std::to_string(::GetLastError()) + ">";
  return std::string(buf, got);
}

HANDLE openReader(const std::string& path) {
  return ::CreateFileW(win::Wide(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A reader's handle (opened with FILE_SHARE_DELETE, as this program's readers open files) on
// the target: the POSIX rename replaces the file under it and the handle goes on reading the
// old one; wine has no POSIX rename, and there the classic rename waits for the handle.
TEST(FsWindows, RenameReplacesAFileThatAReaderHoldsOpen) {
  const std::string dir = tempDir("kestrova-fs-rename-held");
  const std::string a = JoinPath(dir, "a"), b = JoinPath(dir, "b");
  ASSERT_TRUE(WriteFile(a, "new", Access::OwnerOnly));
  ASSERT_TRUE(WriteFile(b, "old", Access::OwnerOnly));
  win::UniqueHandle reader(openReader(b));
  ASSERT_TRUE(reader.valid()) << ::GetLastError();

  const DWORD code = win::RenamePosix(win::Wide(a), win::Wide(b));
  RecordProperty("posix_rename_answer", static_cast<int>(code));
  if (win::IsPosixRenameUnsupported(code)) {
    // The classic rename refuses while the handle is open, then replaces once it is closed.
    Status s = Rename(a, b);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(),
              "rename " + a + " " + b + ": " + SystemErrorText(ERROR_ACCESS_DENIED));
    EXPECT_EQ(*ReadFile(b), "old");
    EXPECT_EQ(*ReadFile(a), "new");
    reader.reset();
    ASSERT_TRUE(Rename(a, b));
    EXPECT_EQ(*ReadFile(b), "new");
  } else {
    ASSERT_EQ(code, 0u) << SystemErrorText(static_cast<int>(code));
    EXPECT_EQ(readRest(reader.get()), "old");
    EXPECT_EQ(*ReadFile(b), "new");
    // Rename itself, with a reader on the file it replaces.
    ASSERT_TRUE(WriteFile(a, "newer", Access::OwnerOnly));
    win::UniqueHandle second(openReader(b));
    ASSERT_TRUE(second.valid()) << ::GetLastError();
    ASSERT_TRUE(Rename(a, b));
    EXPECT_EQ(readRest(second.get()), "new");
    EXPECT_EQ(*ReadFile(b), "newer");
  }
  EXPECT_FALSE(Exists(a));
  EXPECT_EQ(*ListDir(dir), std::vector<std::string>{"b"});
}

TEST(FsWindows, PathFormsAndDeviceNames) {
  EXPECT_EQ(JoinPath(R"(C:\Users\u)", ".kestrova", "cli.json"), R"(C:\Users\u\.kestrova\cli.json)");
  EXPECT_EQ(DirName(R"(C:\Users\u\.kestrova\cli.json)"), R"(C:\Users\u\.kestrova)");
  EXPECT_TRUE(IsAbsPath(R"(C:\x)"));
  EXPECT_FALSE(IsAbsPath("/x"));
  EXPECT_TRUE(IsReservedFileName("con.pub"));
  EXPECT_FALSE(IsReservedFileName("web.pub"));
}

}  // namespace
}  // namespace ks::platform
