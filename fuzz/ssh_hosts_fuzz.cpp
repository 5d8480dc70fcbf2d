// Fuzzes the generated SSH files against host items that other members of a shared vault
// wrote. The input is a JSON list of item records; every other one is in the user's own vault.
// Every block of the generated configuration reads back (through the configuration reader)
// as the entry it was made from, under a name of at most kMaxAliasBytes that no own entry and
// no Host of the user holds, with a user name no shell acts on; every known-hosts line names
// one plain host without a wildcard or a marker, followed by a key type.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "vaultclient/ssh.h"
#include "vaultclient/sshimport.h"
#include "vaultclient/state.h"

namespace {

using namespace ks;
using namespace ks::vaultclient;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The host of a known-hosts pattern: "host" or "[host]:port".
std::string_view patternHost(std::string_view p) {
  if (!p.starts_with("[")) return p;
  const size_t close = p.find("]:");
  check(close != std::string_view::npos);
  return p.substr(1, close - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  Result<json::Value> v = json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v || !v->IsArray()) return 0;

  Vault own, work;
  own.ID = "own";
  own.Kind = "personal";
  work.ID = "work";
  work.Kind = "shared";
  std::deque<Entry> store;
  std::vector<const Entry*> list;
  for (const json::Value& item : v->Items()) {
    if (!item.IsObject()) continue;
    Entry e;
    e.ID = Cat(store.size());
    e.Vault = store.size() % 2 == 0 ? &own : &work;
    e.SetItem(item);
    store.push_back(std::move(e));
    list.push_back(&store.back());
  }
  const SSHNaming naming{.Own = &own, .UserHosts = {"github.com", "web"}};
  const std::vector<SSHEntry> entries = SSHEntries(list, naming);

  std::set<std::string> ownAliases;
  for (const SSHEntry& e : entries) {
    if (e.Entry->Vault == &own) ownAliases.insert(e.Alias);
  }
  const std::vector<ParsedHost> parsed =
      ParseSSHConfig(SSHConfig(entries, "/s/agent.sock", "~/k/keys"));
  size_t n = 0;
  for (const SSHEntry& e : entries) {
    const std::string host = e.Entry->PlainStr("host");
    if (host.empty() || !UnsafeReason(e).empty()) continue;
    check(e.Alias.size() <= kMaxAliasBytes);
    if (e.Entry->Vault != &own) {
      check(!ownAliases.contains(e.Alias));
      check(e.Alias != "github.com" && e.Alias != "web");
    }
    check(n < parsed.size());
    const ParsedHost& p = parsed[n++];
    check(p.Alias == e.Alias);
    // The configuration reader ends a line at any "#"; ssh only at one that begins a word.
    const std::string user = e.Entry->PlainStr("username");
    const std::string jump = e.Entry->PlainStr("jump");
    // Nothing that a shell running a ProxyCommand or match exec with %r would act on.
    check(user.find_first_of("$`;&|<>(){}'\"\\%") == std::string::npos && !user.starts_with("-"));
    if ((host + user + jump).find('#') != std::string::npos) continue;
    check(p.HostName == host);
    check(p.User == user);
    check(p.ProxyJump == jump);
  }
  check(n == parsed.size());

  const std::string knownHosts = KnownHostsFile(entries);
  for (std::string_view line : Split(knownHosts, "\n")) {
    if (line.empty()) continue;
    const size_t sp = line.find(' ');
    check(sp != std::string_view::npos);
    const std::string_view h = patternHost(line.substr(0, sp));
    check(!h.empty() && !h.starts_with("@") &&
          h.find_first_of("*?![],| ") == std::string_view::npos);
    const std::string_view key = line.substr(sp + 1);
    check(key.starts_with("ssh-") || key.starts_with("ecdsa-") || key.starts_with("sk-"));
  }
  return 0;
}
