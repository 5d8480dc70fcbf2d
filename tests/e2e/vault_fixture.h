// Test fixture for running the built kestrova against the local vault service with a
// temporary state directory and home: logged in as alice, and helpers to unlock, to read
// the state files and to see what the service was asked.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/service.h"

namespace ks::test {

class VaultCommands : public ::testing::Test, protected Sandbox {
 protected:
  using Env = std::map<std::string, std::optional<std::string>>;

  // Options for a kestrova run with the test's state directory, home and server, without a
  // session or time zone from the outside unless env gives them.
  RunOptions options(const Env& env = {}) {
    RunOptions o;
    o.env = Sandbox::Env({.server = svc.BaseURL(), .utc = true});
    for (const auto& [k, v] : env) o.env[k] = v;
    return o;
  }
  // Runs kestrova with options(env) and in as its standard input.
  RunResult run(const std::vector<std::string>& args, const std::string& in = "",
                const Env& env = {}) {
    RunOptions o = options(env);
    o.stdinData = in;
    return Kestrova(args, o);
  }
  RunResult withSession(const std::vector<std::string>& args, const std::string& session,
                        const std::string& in = "") {
    return run(args, in, {{"KESTROVA_SESSION", session}});
  }

  void login() {
    RunResult r = run({"login", "--email", std::string(kAliceEmail), "--password-stdin"},
                      Cat(kAliceLoginPassword, "\n"));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Unlocks with --raw and returns the session value (without its line feed).
  std::string unlock() {
    RunResult r = run({"unlock", "--raw", "--password-stdin"}, Cat(kAliceVaultPassword, "\n"));
    if (r.status != 0 || r.out.size() != 44) throw std::runtime_error("unlock failed: " + r.err);
    return r.out.substr(0, 43);
  }

  bool exists(const std::string& name) { return FileExists(state + "/" + name); }
  std::string read(const std::string& name) { return ReadFile(state + "/" + name); }
  json::Value readJSON(const std::string& name) {
    auto v = json::Parse(read(name));
    if (!v) throw std::runtime_error(name + " is not JSON");
    return std::move(*v);
  }
  // The names in the state directory, sorted.
  std::vector<std::string> stateFiles() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(state))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::string> syncQueries() {
    std::vector<std::string> out;
    for (const json::Value& e : svc.Log()) {
      if (e.Find("path")->AsString() == "/v1/vault/sync")
        out.emplace_back(e.Find("query")->AsString().view());
    }
    return out;
  }
  void putItem(std::string_view vault, std::string_view id, std::string_view title) {
    svc.Control("put_item",
                json::Value::Object(
                    {{"vault", json::Value::String(std::string(vault))},
                     {"id", json::Value::String(std::string(id))},
                     {"record",
                      json::Value::Object({{"title", json::Value::String(std::string(title))}})}}));
  }

  VaultService svc{DefaultSeed()};
};

}  // namespace ks::test
