// How commands open the state directory: as it is (openClient) or requiring a login
// (loggedIn).
#pragma once

#include "base/error.h"
#include "vaultclient/client.h"

namespace ks::cli {

// The state directory's client (Open(Dir())); a cli.json that cannot be read is an error.
Result<vaultclient::Client> openClient();

// openClient, then ErrNotLoggedIn unless the client holds a login.
Result<vaultclient::Client> loggedIn();

}  // namespace ks::cli
