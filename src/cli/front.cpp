// The commands the program's front end runs alone.
#include "cli/front.h"

#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/dispatcher.h"
#include "cli/open.h"
#include "platform/memory.h"
#include "platform/process.h"

namespace ks::cli {

namespace {

// The rows the front end runs: both open the state directory as it is (Depth::Client).
constexpr const Command* kFrontRows[] = {&kLockRow, &kStatusRow};

Result<Opened> openAsIs(const IO&, Depth) {
  KS_TRY(c, openClient());
  Opened o;
  o.client = std::move(c);
  return o;
}

}  // namespace

std::optional<int> RunFront(int argc, char** argv) {
  std::vector<std::string> args = platform::Arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  if (std::optional<int> status = RunFromTable(args, StdoutSink(), StderrSink())) return status;
  const Command* row = nullptr;
  for (const Command* r : kFrontRows) {
    if (r->name == args.front()) row = r;
  }
  if (row == nullptr) return std::nullopt;

  // As the whole program does (cli::Main): cli.json holds the login's tokens. The heap is
  // left as the system sets it up: these commands allocate little.
  platform::KeepOutOfCoreDumps();
  LineReader stdinLines(platform::ReadStdin);
  const Runtime rt{.io = ProcessIO(stdinLines), .open = openAsIs, .sessionCheck = nullptr};
  const Status st = runRow(rt, *row, args);
  std::optional<int> status = 0;
  if (!st) {
    if (st.error().Is(ErrNeedsWholeProgram)) {
      status = std::nullopt;
    } else {
      status = reportError(st.error(), rt.io.err);
    }
  }
  platform::WipeStack();
  return status;
}

}  // namespace ks::cli
