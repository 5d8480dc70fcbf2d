// Rewriting a file that belongs to the user (such as ~/.ssh/config) so that it is never seen
// half-written: the new contents go to a temporary file next to it, which replaces it by a
// rename.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"

namespace ks::platform {

// Replaces the contents of path with data. (Not named ReplaceFile: windows.h makes that a
// macro.) A symbolic link is followed, so the file it
// points to is replaced and the link stays. The new file keeps the old one's permissions,
// or gets newAccess when there was none. The data is flushed to the disk before the rename;
// on a failure the temporary file is removed and path is left as it was.
Status RewriteFile(const std::string& path, std::string_view data, Access newAccess);

}  // namespace ks::platform
