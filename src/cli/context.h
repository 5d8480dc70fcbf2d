// What a command handler is given: its row of the command table, its streams, console and
// clock (cli/io.h), and the state directory opened to the depth its row declares.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"
#include "base/time.h"
#include "cli/io.h"
#include "vaultclient/client.h"
#include "vaultclient/state.h"

namespace ks::cli {

struct Command;

// How much of the state directory a command opens before it can do its work.
enum class Depth {
  None,      // nothing: the command never reads the state directory
  Client,    // the directory as it is (openClient)
  LoggedIn,  // and a login is required (loggedIn)
  State,     // and the vaults decrypted (loadState)
};

// The state directory opened to some depth: the client from Depth::Client on, the decrypted
// state at Depth::State.
struct Opened {
  // The state is declared first so that it is torn down last: the connection's clean-up
  // allocates, and after the state's many small frees that would make the allocator sort
  // them all once more on the way out.
  std::optional<vaultclient::State> state;
  std::optional<vaultclient::Client> client;
};

// Opens the state directory to a depth; Depth::State may ask for the password at the console
// of `io` and print the offline line to its standard error.
using Opener = std::function<Result<Opened>(const IO& io, Depth depth)>;

// The opener of the program (cli/dispatcher.cpp): openClient / loggedIn / loadState by depth.
Result<Opened> OpenTo(const IO& io, Depth depth);

// The state directory's client (Open(Dir())); a cli.json that cannot be read is an error.
Result<vaultclient::Client> openClient();

// openClient, then ErrNotLoggedIn unless the client holds a login.
Result<vaultclient::Client> loggedIn();

class Context {
 public:
  Context(const Command& command, IO io, Opener open = OpenTo);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const Command& command;
  const IO io;

  void Out(std::string_view text) const { io.out(text); }
  void Err(std::string_view text) const { io.err(text); }
  ks::Time Now() const { return io.now(); }
  // The same clock as a system_clock time point, as the code generators and resolvers take it.
  std::chrono::system_clock::time_point NowPoint() const;

  // Opens the state directory to the depth of the command's row, the first time it is asked;
  // later calls give the first one's outcome. A handler asks after its arguments are checked,
  // so that a usage error comes before any login, prompt or request.
  Status Open();
  // The opened client (Depth::Client and deeper) and decrypted state (Depth::State); only
  // after Open succeeded.
  vaultclient::Client& Client();
  vaultclient::State& State();
  // Drops what was opened, with every key in it, before the command goes on without it.
  void Close();

 private:
  Opener open_;
  std::optional<Result<Opened>> opened_;
};

}  // namespace ks::cli
