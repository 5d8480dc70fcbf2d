// A fresh state directory and home for runs of the built kestrova, and the environment that
// points a run at them and at one server and nothing else.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "support/process.h"

namespace ks::test {

using EnvChanges = std::map<std::string, std::optional<std::string>>;

// What a run is pointed at besides its directories; std::nullopt removes the variable.
struct RunTarget {
  std::optional<std::string> server = std::nullopt;   // KESTROVA_SERVER
  std::optional<std::string> session = std::nullopt;  // KESTROVA_SESSION
  bool utc = false;                                   // TZ=UTC0, for times printed in one zone
};

// KESTROVA_HOME set to state; HOME and USERPROFILE (the home directory on Windows) to home;
// the server and session of target; and no SSL_CERT_FILE or SSL_CERT_DIR, so that only a
// test that means to trusts another certificate authority.
EnvChanges IsolatedEnv(const std::string& state, const std::string& home,
                       const RunTarget& target = {});

// A temporary directory holding the home (made here) and the state directory (left for the
// program to make), removed with both when the object dies.
struct Sandbox {
  Sandbox();
  EnvChanges Env(const RunTarget& target = {}) const { return IsolatedEnv(state, home, target); }

  TempDir root;
  std::string state = root / "state";
  std::string home = root / "home";
};

}  // namespace ks::test
