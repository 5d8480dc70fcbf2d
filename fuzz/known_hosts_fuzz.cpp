// Fuzzes the known-hosts reader and the hashed-name matcher: any text gives distinct keys,
// each a key type, one space and a key; the first input line names the host to look up.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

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

  for (int64_t port : {0, 22, 2222}) {
    std::set<std::string> seen;
    for (const std::string& k : HostKeysFor(input, host, port)) {
      check(seen.insert(k).second);
      check(!k.empty() && k.front() != ' ' && k.back() != ' ' && k.find(' ') != std::string::npos);
    }
  }
  (void)hashedMatch(host, "10.0.0.5");
  (void)hashedMatch(input, host);
  return 0;
}
