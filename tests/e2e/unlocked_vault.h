// A local vault service with alice logged in and unlocked in a temporary state directory, for
// whole-program tests of the commands that read secrets: Run adds the state directory, the
// home directory, the server and the session to the environment of every kestrova run.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/service.h"

namespace ks::test {

class UnlockedVault : public Sandbox {
 public:
  explicit UnlockedVault(const json::Value& seed) : svc(seed) {
    RunResult r = Run({"login", "--server", svc.BaseURL(), "--email", std::string(kAliceEmail),
                       "--password-stdin"},
                      stdinOf(Cat(kAliceLoginPassword, "\n")));
    if (r.status != 0) throw std::runtime_error("login failed: " + r.err);
    r = Run({"unlock", "--raw", "--password-stdin"}, stdinOf(Cat(kAliceVaultPassword, "\n")));
    if (r.status != 0 || r.out.size() < 2) throw std::runtime_error("unlock failed: " + r.err);
    session = r.out.substr(0, r.out.size() - 1);
  }

  // The variables that point a kestrova run at this vault.
  std::map<std::string, std::optional<std::string>> Env() const {
    return Sandbox::Env({.server = svc.BaseURL(), .session = session});
  }

  // Runs kestrova with Env() laid over opts.env (opts.env wins).
  RunResult Run(const std::vector<std::string>& args, RunOptions opts = {}) const {
    for (const auto& [k, v] : Env()) opts.env.try_emplace(k, v);
    return Kestrova(args, opts);
  }

  static RunOptions stdinOf(std::string data) {
    RunOptions o;
    o.stdinData = std::move(data);
    return o;
  }

  VaultService svc;
  std::string session;
};

}  // namespace ks::test
