// The command table: one row per command, in the order the usage screen lists them. Each row
// says how deep its command opens the state directory; the handler's flag set takes its help
// from the row. Adding a command is a row here, its handler's declaration in cli/handlers.h
// and the file of its handler.
#pragma once

#include <span>
#include <string_view>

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

// Every row, in the order of the usage screen.
extern const std::span<const Command> commands;

// The row whose name is exactly `name`, or nullptr.
const Command* findCommand(std::string_view name);

}  // namespace ks::cli
