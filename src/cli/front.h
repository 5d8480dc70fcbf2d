// What the program's front end (bin/kestrova) answers without loading the rest of the program:
// the answers of the command table (cli/catalog.h), `lock`, and `status` while it has no
// session value to check. These need neither OpenSSL nor libcurl nor the vault code.
#pragma once

#include <optional>

namespace ks::cli {

// Runs the command when the front end can, as the whole program would (the same handlers,
// messages and exit statuses), and gives its exit status; gives nothing, having printed
// nothing and changed nothing, when the rest of the program must run it.
std::optional<int> RunFront(int argc, char** argv);

}  // namespace ks::cli
