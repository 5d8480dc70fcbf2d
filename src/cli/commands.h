// The command table: the 19 commands of the catalog (cli/catalog.h), in its order. Each row says
// how deep its command opens the state directory and whether it runs for long; the dispatcher
// prepares the process from that and the handler's flag set takes its help from the row.
#pragma once

#include <array>
#include <string_view>

#include "cli/catalog.h"
#include "cli/context.h"
#include "cli/handlers.h"

namespace ks::cli {

using Handler = Status (*)(Context& ctx, const Args& args);

// How long a command's process lives: a short one does its work and ends; a long one serves
// for hours and keeps keys that long.
enum class Lifetime { Short, Long };

struct Command {
  std::string_view name;         // the command word, matched exactly (case-sensitive)
  std::string_view synopsis;     // printed by the command's help after "用法：kestrova "
  std::string_view description;  // shown on the usage screen
  Depth depth;
  Lifetime lifetime;
  Handler handler;
};

extern const std::array<Command, 19> commands;

// The row whose name is exactly `name`, or nullptr.
const Command* findCommand(std::string_view name);

}  // namespace ks::cli
