// Fuzzes the known-hosts reader and the hashed-name matcher: any text gives distinct keys,
// each a key type, one space and a key, and the index read once for many hosts gives the same
// keys; the first input line names the host to look up.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
  const size_t nl = input.find('\n');
  const std::string_view host = nl == std::string_view::npos ? input : input.substr(0, nl);

  const KnownHostsIndex index(input);
  for (int64_t port : {0, 22, 2222}) {
    std::set<std::string> seen;
    const std::vector<std::string> keys = HostKeysFor(input, host, port);
    for (const std::string& k : keys) {
      check(seen.insert(k).second);
      check(!k.empty() && k.front() != ' ' && k.back() != ' ' && k.find(' ') != std::string::npos);
    }
    // The index the import plans with finds the same keys in the same order.
    check(index.KeysFor(host, port) == keys);
  }
  (void)hashedMatch(host, "10.0.0.5");
  (void)hashedMatch(input, host);
  return 0;
}
