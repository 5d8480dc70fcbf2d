// Built-in settings of the client.
#pragma once

#include <string_view>

namespace ks::vaultclient {

// The service's address, used when neither --server nor KESTROVA_SERVER names one.
inline constexpr std::string_view kDefaultServer = "https://vault.songguo.app";

}  // namespace ks::vaultclient
