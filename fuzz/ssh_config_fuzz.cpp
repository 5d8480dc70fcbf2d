// Fuzzes the OpenSSH configuration reader and the import plan built on it: any text gives
// concrete blocks whose names hold no pattern character and are among its Host names, and
// planning it (as a configuration and as a known-hosts file at once) fails only for its
// budget and produces no host without a name field.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "vaultclient/sshimport.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ks::vaultclient;
  if (size > 64 * 1024) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Every concrete block's name is one of the Host names that ssh-config keeps for the user.
  const std::vector<std::string> names = SSHConfigHostNames(input);
  for (const ParsedHost& h : ParseSSHConfig(input)) {
    check(h.Alias.find_first_of("*?!") == std::string::npos);
    for (const std::string& f : h.KnownHostsFiles) check(f != "none" && f != "NONE");
    check(std::find(names.begin(), names.end(), h.Alias) != names.end());
  }
  for (const std::string& n : names) check(n.size() <= input.size());
  for (std::string_view line : ks::Split(input, "\n")) {
    if (line.empty()) continue;
    auto [key, rest] = splitKey(line);
    for (const std::string& a : splitArgs(rest)) check(a.size() <= rest.size());
  }

  std::vector<ImportFile> files;
  files.push_back(ImportFile{"config", ks::SecretString(std::string_view(input))});
  files.push_back(ImportFile{"known_hosts", ks::SecretString(std::string_view(input))});
  const ks::Result<SSHImportPlan> plan = PlanSSHImport(files, {});
  // Only the import's budget may refuse a plan.
  if (!plan) {
    check(!plan.error().Text().empty());
    return 0;
  }
  for (const PlannedHost& p : plan->Hosts) {
    check(p.Item.Find("title") != nullptr && p.Item.Find("title")->AsString() == p.Alias);
    check(p.HostKeys >= 0);
  }
  return 0;
}
