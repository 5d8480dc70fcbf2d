// Running one row of the command table, and the exit status and message of its error.
#include <new>
#include <stdexcept>

#include "base/strings.h"
#include "cli/commands.h"
#include "cli/dispatcher.h"
#include "cli/flags.h"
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

Status runRow(const Runtime& rt, const Command& cmd, const std::vector<std::string>& args) {
  try {
    Context ctx(cmd, rt.io, rt.open, rt.sessionCheck);
    return cmd.handler(ctx, Args(args.begin() + 1, args.end()));
  } catch (const std::bad_alloc&) {
    // Memory ran out somewhere below: an ordinary failure of this command, not an abort.
    return Fail(std::string(kOutOfMemoryText));
  } catch (const std::length_error&) {
    return Fail(std::string(kOutOfMemoryText));
  }
}

}  // namespace ks::cli
