// The dispatcher, the usage screen and the program's opener.
#include "cli/dispatcher.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "base/strings.h"
#include "base/text.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/state_loader.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "vaultclient/errors.h"

namespace ks::cli {

namespace {
// Carries a command from the process's arguments to an exit status. Main prepares the process and
// strips the program name, Run answers help and unknown words itself or picks a row, and runRow
// calls the handler inside a fresh Context. The handler's ctx.Open() comes back here through the
// runtime's opener, normally OpenTo, and a returned error ends in reportError.
constexpr std::string_view kOutOfMemoryText = "記憶體不足";
}  // namespace

const std::string_view kVersion = KESTROVA_VERSION;

std::string VersionLine() { return Cat("kestrova ", kVersion, "\n"); }

void usage(const Sink& err) {
  // Descriptions share one column: two past the widest "  " + name cell.
  size_t width = 0;
  for (const Command& c : commands) width = std::max(width, 2 + text::RuneCount(c.name));
  width += 2;

  std::string s = "kestrova — 松果匣保險箱命令列工具\n\n用法：kestrova <指令> [參數]\n\n";
  for (const Command& c : commands) {
    std::string cell = Cat("  ", c.name);
    // The widest name, ssh-config, has 10 characters, so width is 14 and the 5-character cell for
    // get receives 9 spaces. As width exceeds every cell by at least two, the unsigned subtraction
    // cannot wrap.
    cell.append(width - text::RuneCount(cell), ' ');
    s += Cat(cell, c.description, "\n");
  }
  s += "\n先登入再解鎖：  kestrova login && eval \"$(kestrova unlock)\"\n";
  s += "各指令說明：    kestrova <指令> --help\n";
  err(s);
}

Result<vaultclient::Client> openClient() { return vaultclient::Open(vaultclient::Dir()); }

Result<vaultclient::Client> loggedIn() {
  KS_TRY(c, openClient());
  if (!c.LoggedIn()) return Fail(vaultclient::ErrNotLoggedIn);
  return c;
}

// Depth::None leaves both optionals empty, so a handler of such a row must not call Client() or
// State(); only Depth::State fills both.
Result<Opened> OpenTo(const IO& io, Depth depth) {
  Opened o;
  switch (depth) {
    case Depth::None:
      break;
    case Depth::Client: {
      KS_TRY(c, openClient());
      o.client = std::move(c);
      break;
    }
    case Depth::LoggedIn: {
      KS_TRY(c, loggedIn());
      o.client = std::move(c);
      break;
    }
    case Depth::State: {
      KS_TRY(loaded, loadState(io));
      o.client = std::move(loaded.client);
      o.state = std::move(loaded.state);
      break;
    }
  }
  return o;
}

int reportError(const Error& err, const Sink& errOut) {
  if (err.Is(ErrHelp)) return 0;
  int status = 1;
  // Tested before the other kinds, so a status chosen with fail(code, msg) wins over the 2 and 3
  // below.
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

Status runRow(const Runtime& rt, const Command& cmd, const std::vector<std::string>& args) {
  try {
    Context ctx(cmd, rt.io, rt.open);
    // Needs the command word in args: on an empty vector begin() + 1 would be out of range. Run
    // has already ruled that out.
    return cmd.handler(ctx, Args(args.begin() + 1, args.end()));
  } catch (const std::bad_alloc&) {
    // Memory ran out somewhere below: an ordinary failure of this command, not an abort.
    return Fail(std::string(kOutOfMemoryText));
  } catch (const std::length_error&) {
    // A string or vector asked to grow past its maximum size throws this instead of bad_alloc;
    // both get the same message and status 1.
    return Fail(std::string(kOutOfMemoryText));
  }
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
  Status st = runRow(rt, *cmd, args);
  if (st) return 0;
  return reportError(st.error(), rt.io.err);
}

int Main(int argc, char** argv) {
  platform::KeepOutOfCoreDumps();
  LineReader stdinLines(platform::ReadStdin);
  Runtime rt{.io = ProcessIO(stdinLines), .open = OpenTo};
  std::vector<std::string> args = platform::Arguments(argc, argv);
  // Erasing from an empty vector is undefined, hence the test; Run then shows the usage screen.
  if (!args.empty()) args.erase(args.begin());
  const int status = Run(rt, args);
  platform::WipeStack();
  return status;
}

}  // namespace ks::cli
