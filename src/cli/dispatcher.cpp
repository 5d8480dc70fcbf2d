// The dispatcher and the usage screen.
#include "cli/dispatcher.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "base/strings.h"
#include "base/text.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "vaultclient/errors.h"

namespace ks::cli {

namespace {
constexpr std::string_view kOutOfMemoryText = "記憶體不足";
}  // namespace

void usage(const Sink& err) {
  // Descriptions share one column: two past the widest "  " + name cell.
  size_t width = 0;
  for (const Command& c : commands) width = std::max(width, 2 + text::RuneCount(c.name));
  width += 2;

  std::string s = "kestrova — 松果匣保險箱命令列工具\n\n用法：kestrova <指令> [參數]\n\n";
  for (const Command& c : commands) {
    std::string cell = Cat("  ", c.name);
    cell.append(width - text::RuneCount(cell), ' ');
    s += Cat(cell, c.description, "\n");
  }
  s += "\n先登入再解鎖：  kestrova login && eval \"$(kestrova unlock)\"\n";
  s += "各指令說明：    kestrova <指令> --help\n";
  err(s);
}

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
  if (args.empty()) {
    usage(rt.io.err);
    return 2;
  }
  const std::string& word = args.front();
  if (word == "-h" || word == "--help" || word == "help") {
    usage(rt.io.err);
    return 0;
  }
  const Command* cmd = findCommand(word);
  if (cmd == nullptr) {
    rt.io.err(Cat("kestrova: 不認得的指令 ", text::Quote(word), "\n\n"));
    usage(rt.io.err);
    return 2;
  }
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
