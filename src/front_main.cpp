// The kestrova program's front end. Usage, help, `version` and unknown words need only the
// command table: they are answered here, without OpenSSL, libcurl or the vault code, which
// live in the module loaded for every other command.
#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "cli/catalog.h"
#include "platform/console.h"
#include "platform/program_part.h"

int main(int argc, char** argv) {
  using ks::platform::StdStream;
  using ks::platform::WriteStd;
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) args.emplace_back(argv[i]);
  const auto out = [](std::string_view t) { (void)WriteStd(StdStream::Output, t); };
  const auto err = [](std::string_view t) { (void)WriteStd(StdStream::Error, t); };
  if (std::optional<int> status = ks::cli::RunFromTable(args, out, err)) return *status;
  auto entry = ks::platform::LoadProgramPart(KESTROVA_PROGRAM_PART, "kestrova_main");
  if (!entry) {
    err(ks::Cat("kestrova: ", entry.error().Text(), "\n"));
    return 1;
  }
  return (*entry)(argc, argv);
}
