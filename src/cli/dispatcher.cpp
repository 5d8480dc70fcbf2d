// The dispatcher.
#include "cli/dispatcher.h"

#include <optional>

#include "cli/catalog.h"
#include "cli/commands.h"
#include "platform/memory.h"
#include "platform/process.h"

namespace ks::cli {

int Run(const Runtime& rt, const std::vector<std::string>& args) {
  if (std::optional<int> status = RunFromTable(args, rt.io.out, rt.io.err)) return *status;
  Status st = runRow(rt, *findCommand(args.front()), args);
  if (st) return 0;
  return reportError(st.error(), rt.io.err);
}

int Main(int argc, char** argv) {
  platform::KeepOutOfCoreDumps();
  LineReader stdinLines(platform::ReadStdin);
  Runtime rt{.io = ProcessIO(stdinLines), .open = OpenTo};
  std::vector<std::string> args = platform::Arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  const int status = Run(rt, args);
  platform::WipeStack();
  return status;
}

}  // namespace ks::cli
