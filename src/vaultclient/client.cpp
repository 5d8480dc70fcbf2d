// The state directory: where it is, cli.json, and the private JSON files every state file
// is written as (replaced whole through a fresh temporary file and a rename).
#include "vaultclient/client.h"

#include <optional>
#include <utility>

#include "base/strings.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace ks::vaultclient {

json::Value ToJSON(const Config& c) { return json::ToValue(c); }

Status FromJSON(const json::Value& v, Config& c) { return json::ReadRecord(v, c); }

ks::Time Client::Now() const { return Clock ? Clock() : platform::Now(); }

std::string Client::configPath() const { return platform::JoinPath(Dir, "cli.json"); }
std::string Client::cachePath() const { return platform::JoinPath(Dir, "cache.json"); }
std::string Client::sessionPath() const { return platform::JoinPath(Dir, "session.json"); }

Status Client::saveConfig() const {
  SecretString text;
  json::SecretWriter w(text, /*indent=*/true);
  json::WriteRecord(w, Cfg);
  return writePrivateText(configPath(), text);
}

Status Client::Lock() const {
  Status s = platform::Remove(sessionPath());
  if (!s && !platform::IsNotExist(s.error())) return s;
  return Ok();
}

std::string Dir() {
  std::optional<std::string> home = platform::Getenv("KESTROVA_HOME");
  if (home && !home->empty()) return *home;
  std::optional<std::string> userHome = platform::HomeDir();
  if (!userHome) return ".kestrova";
  return platform::JoinPath(*userHome, ".kestrova");
}

namespace {

std::chrono::milliseconds timeLimitFromEnv() {
  const std::optional<int64_t> ms =
      ParseInt(platform::Getenv(std::string(kTestRequestTimeoutEnv)).value_or(""));
  if (!ms || *ms <= 0 || *ms >= kRequestTimeout.count()) return kRequestTimeout;
  return std::chrono::milliseconds(*ms);
}

// Permission bits as chmod takes them ("0775").
std::string octalMode(uint32_t mode) {
  std::string out;
  for (int shift = 9; shift >= 0; shift -= 3)
    out.push_back(static_cast<char>('0' + ((mode >> shift) & 7)));
  return out;
}

}  // namespace

Status checkStateDir(const std::string& dir) {
  Result<platform::FileInfo> info = platform::Stat(dir);
  if (!info) return IsNotExist(info.error()) ? Ok() : Status(Fail(info.error()));
  // Not a directory: the reads and writes in it say so.
  if (!info->isDir) return Ok();
  // Whoever may replace cli.json chooses the server of the next login, as with ~/.ssh.
  if (!info->mine) return Fail(Cat("狀態資料夾 ", dir, " 屬於其他使用者，不予使用"));
  if ((info->mode & 022) != 0) {
    return Fail(Cat("狀態資料夾 ", dir, " 可被群組或其他人寫入（權限 ", octalMode(info->mode),
                    "），不予使用；請先執行 chmod go-w ", dir));
  }
  return Ok();
}

Result<Client> Open(const std::string& dir) {
  KS_CHECK(checkStateDir(dir));
  Client c;
  c.Dir = dir;
  c.Timeout = timeLimitFromEnv();
  const std::string path = c.configPath();
  Result<json::Value> v = readJSON(path);
  if (!v) {
    if (IsNotExist(v.error())) return c;
    return Wrapf(Cat("讀取 ", path, ": "), v.error());
  }
  if (Status s = FromJSON(*v, c.Cfg); !s) return Wrapf(Cat("讀取 ", path, ": "), s.error());
  return c;
}

Status writePrivateText(const std::string& path, std::string_view text) {
  return writePrivateWith(
      path, [text](const std::function<Status(std::string_view)>& sink) { return sink(text); });
}

Status writePrivateWith(
    const std::string& path,
    const std::function<Status(const std::function<Status(std::string_view)>&)>& produce) {
  const std::string dir = platform::DirName(path);
  KS_CHECK(platform::MakeDirs(dir, platform::Access::OwnerOnly));
  // The directory may have been made by someone else since it was opened.
  KS_CHECK(checkStateDir(dir));
  KS_TRY(tmp, platform::CreateTempNextTo(path));
  const std::string tmpPath = tmp.path();
  Status s = produce([&tmp](std::string_view piece) { return tmp.WriteAll(piece); });
  if (s) s = tmp.Sync();
  if (s) s = tmp.Close();
  if (s) s = platform::Rename(tmpPath, path);
  if (!s) {
    tmp = platform::File();  // closed before it is removed
    (void)platform::Remove(tmpPath);
    return s;
  }
  // The rename is done; a directory that cannot be flushed (some file systems refuse) does
  // not undo it, so that failure is not reported.
  (void)platform::FsyncDir(dir);
  return Ok();
}

Status writePrivate(const std::string& path, const json::Value& value) {
  SecretString text;
  json::SecretWriter w(text, /*indent=*/true);
  w.Write(value, /*sortKeys=*/false);
  return writePrivateText(path, text);
}

Result<json::Value> readJSON(const std::string& path) {
  // State files hold tokens and keys.
  KS_TRY(text, platform::ReadSecretFile(path));
  return json::Parse(text);
}

bool IsNotExist(const Error& e) { return platform::IsNotExist(e); }

}  // namespace ks::vaultclient
