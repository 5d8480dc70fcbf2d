// Creating and ending a login: the login request that fills cli.json, and the logout that
// removes the local state.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/secret.h"
#include "vaultclient/client.h"

namespace ks::vaultclient {

// The server URL as stored: white space at both ends and every trailing "/" removed.
std::string NormalizeServerURL(std::string_view serverURL);

// Logs in at serverURL (normalized first) with the e-mail and password, and stores the
// answer as the whole new configuration. A login as another user than the stored one
// removes that user's session and cache first.
Status Login(Client& c, std::string_view serverURL, std::string_view email,
             const SecretString& password);

// Ends the login: tells the server (best effort, answer ignored), then removes session.json,
// cli.json and cache.json and clears the configuration in memory. Files that do not exist
// are fine; every removal is attempted, and the first that fails for another reason is
// returned as "刪除 <path>: <reason>".
Status Logout(Client& c);

}  // namespace ks::vaultclient
