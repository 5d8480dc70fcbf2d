// The kestrova program's front end. Usage, help, `version`, unknown words, `lock` and `status`
// need only the command table and the state directory: they are answered here (cli/front.h),
// without OpenSSL, libcurl or the vault code, which live in the module loaded for every other
// command.
#include <optional>

#include "base/strings.h"
#include "cli/front.h"
#include "platform/console.h"
#include "platform/program_part.h"

int main(int argc, char** argv) {
  if (std::optional<int> status = ks::cli::RunFront(argc, argv)) return *status;
  auto entry = ks::platform::LoadProgramPart(KESTROVA_PROGRAM_PART, "kestrova_main");
  if (!entry) {
    (void)ks::platform::WriteStd(ks::platform::StdStream::Error,
                                 ks::Cat("kestrova: ", entry.error().Text(), "\n"));
    return 1;
  }
  return (*entry)(argc, argv);
}
