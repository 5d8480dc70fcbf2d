// The environment of an isolated run, and the directories it names.
#include "support/sandbox.h"

#include <filesystem>

namespace ks::test {

EnvChanges IsolatedEnv(const std::string& state, const std::string& home, const RunTarget& target) {
  EnvChanges env = {{"KESTROVA_HOME", state},
                    {"HOME", home},
                    {"USERPROFILE", home},
                    {"KESTROVA_SERVER", target.server},
                    {"KESTROVA_SESSION", target.session},
                    {"SSL_CERT_FILE", std::nullopt},
                    {"SSL_CERT_DIR", std::nullopt}};
  if (target.utc) env["TZ"] = "UTC0";
  return env;
}

Sandbox::Sandbox() { std::filesystem::create_directories(home); }

}  // namespace ks::test
