// The command table: the 19 commands in the order the usage screen lists them.
#pragma once

#include <array>
#include <string_view>

#include "cli/handlers.h"

namespace ks::cli {

using Handler = Status (*)(const Args& args);

struct Command {
  std::string_view name;         // the command word, matched exactly (case-sensitive)
  std::string_view synopsis;     // printed by the command's help after "用法：kestrova "
  std::string_view description;  // shown on the usage screen
  Handler handler;
};

extern const std::array<Command, 19> commands;

// The row whose name is exactly `name`, or nullptr.
const Command* findCommand(std::string_view name);

}  // namespace ks::cli
