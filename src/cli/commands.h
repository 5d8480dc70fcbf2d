// The command table: the 19 commands of the catalog (cli/catalog.h), in its order. Each row says
// how deep its command opens the state directory; the handler's flag set takes its help from
// the row.
#pragma once

#include <array>
#include <string_view>

#include "cli/catalog.h"
#include "cli/context.h"
#include "cli/handlers.h"

namespace ks::cli {

using Handler = Status (*)(Context& ctx, const Args& args);

struct Command {
  std::string_view name;         // the command word, matched exactly (case-sensitive)
  std::string_view synopsis;     // printed by the command's help after "用法：kestrova "
  std::string_view description;  // shown on the usage screen
  Depth depth;
  Handler handler;
};

// A row of the table: the command's texts from the catalog, found by its word (a word the
// catalog lacks stops the build), and how deep the command opens the state directory.
constexpr Command row(std::string_view name, Depth depth, Handler handler) {
  for (const CommandText& t : kCommandTexts) {
    if (t.name == name) return {t.name, t.synopsis, t.description, depth, handler};
  }
  throw "a command without a row in kCommandTexts";
}

// The rows of the commands that work on the state directory as it is, which the program's
// front end also runs (cli/front.h).
inline constexpr Command kLockRow = row("lock", Depth::Client, cmdLock);
inline constexpr Command kStatusRow = row("status", Depth::Client, cmdStatus);

extern const std::array<Command, 19> commands;

// The row whose name is exactly `name`, or nullptr.
const Command* findCommand(std::string_view name);

}  // namespace ks::cli
