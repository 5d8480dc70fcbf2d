// The dispatcher and the usage screen.
#include "cli/dispatcher.h"

#include <new>
#include <optional>
#include <stdexcept>

#include "base/strings.h"
#include "cli/catalog.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "vaultclient/errors.h"

namespace ks::cli {

namespace {
constexpr std::string_view kOutOfMemoryText = "記憶體不足";
}  // namespace

int reportError(const Error& err, const Sink& errOut) {
  if (err.Is(ErrHelp)) return 0;
  int status = 1;
  if (const exitError* e = err.As<exitError>()) {
    if (e->silent) return e->code;
    status = e->code;
  } else if (err.As<vaultclient::AmbiguousError>() != nullptr) {
    status = 2;
  } else if (err.Is(vaultclient::ErrNotLoggedIn)) {
    status = 3;
  }
  errOut(Cat("kestrova: ", err.Text(), "\n"));
  return status;
}

int Run(const Runtime& rt, const std::vector<std::string>& args) {
  if (std::optional<int> status = RunFromTable(args, rt.io.out, rt.io.err)) return *status;
  const Command* cmd = findCommand(args.front());
  // A long-lived command keeps the system's heap: it gives memory back, and its pages holding
  // keys for hours are not merged into huge pages.
  if (cmd->lifetime == Lifetime::Short && rt.prepareHeap) rt.prepareHeap();
  Status st = Ok();
  try {
    st = [&] {
      Context ctx(*cmd, rt.io, rt.open);
      return cmd->handler(ctx, Args(args.begin() + 1, args.end()));
    }();  // what the command opened is gone before its error is printed
  } catch (const std::bad_alloc&) {
    // Memory ran out somewhere below: an ordinary failure of this command, not an abort.
    st = Fail(std::string(kOutOfMemoryText));
  } catch (const std::length_error&) {
    st = Fail(std::string(kOutOfMemoryText));
  }
  if (st) return 0;
  return reportError(st.error(), rt.io.err);
}

int Main(int argc, char** argv) {
  platform::KeepOutOfCoreDumps();
  LineReader stdinLines(platform::ReadStdin);
  Runtime rt{.io = ProcessIO(stdinLines), .open = OpenTo, .prepareHeap = platform::PrepareHeap};
  std::vector<std::string> args = platform::Arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  const int status = Run(rt, args);
  platform::WipeStack();
  return status;
}

}  // namespace ks::cli
