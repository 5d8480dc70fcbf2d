// Replacing a user's file through a temporary file and a rename, on POSIX systems.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/strings.h"
#include "platform/fs.h"
#include "platform/replace_file.h"

namespace ks::platform {

namespace {

// The text is put together before op and reason are moved into the FileError, since a moved-from
// string can no longer be relied on. Only ENOENT marks the error as "does not exist".
Error fileError(std::string op, const std::string& path, int errnum) {
  std::string reason = SystemErrorText(errnum);
  std::string text = Cat(op, " ", path, ": ", reason);
  return Error::Kind(std::move(text), FileError{std::move(op), path, "", errnum, errnum == ENOENT,
                                                std::move(reason)});
}

// The file a path names once symbolic links are followed; the path itself when nothing is
// there yet.
Result<std::string> resolved(const std::string& path) {
  // With a null buffer realpath allocates the result with malloc, so it is released with free.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), std::free);
  if (real) return std::string(real.get());
  if (errno == ENOENT) return path;
  return Fail(fileError("realpath", path, errno));
}

}  // namespace

Status RewriteFile(const std::string& path, std::string_view data, Access newAccess) {
  KS_TRY(target, resolved(path));
  mode_t mode = newAccess == Access::OwnerOnly ? 0600 : 0644;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100644
    // becomes 0644.
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return Fail(fileError("stat", target, errno));
  }

  // A rename cannot cross file systems, so the temporary file sits beside the resolved target.
  KS_TRY(tmp, CreateTempNextTo(target));
  const std::string tmpPath = tmp.path();
  auto cleanup = [&tmpPath](Error e) -> Status {
    (void)Remove(tmpPath);
    return Fail(std::move(e));
  };
  if (Status s = tmp.WriteAll(data); !s) return cleanup(s.error());
  // Set explicitly, as chmod ignores the umask, and before the rename, so the target never appears
  // with the temporary file's mode.
  if (::chmod(tmpPath.c_str(), mode) != 0) return cleanup(fileError("chmod", tmpPath, errno));
  if (Status s = tmp.Sync(); !s) return cleanup(s.error());
  if (Status s = tmp.Close(); !s) return cleanup(s.error());
  // Until this succeeds the target is untouched; afterwards a failed directory sync is ignored, as
  // the new contents are already in place.
  if (Status s = Rename(tmpPath, target); !s) return cleanup(s.error());
  (void)FsyncDir(DirName(target));
  return Ok();
}

}  // namespace ks::platform
