// Fuzzes the cache and sync record readers and writers, the item-record readers and the
// reference parser: a record that reads writes a text that reads back to the same text, the
// moving reader agrees with the copying one, and nothing else crashes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/text.h"
#include "vaultclient/fields.h"
#include "vaultclient/records.h"
#include "vaultclient/state.h"

namespace {

using namespace ks;
using namespace ks::vaultclient;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

template <class R>
std::string encode(const R& r) {
  std::string out;
  json::Writer w(out, false);
  WriteJSON(w, r);
  return out;
}

// Reading v as R, when it reads, writes a stable text, and the moving reader gives the same.
template <class R>
void roundTrip(const json::Value& v) {
  R first;
  if (!FromJSON(v, first)) return;
  const std::string text = encode(first);
  auto again = json::Parse(text);
  check(again.has_value());
  R second;
  check(FromJSON(std::move(*again), second).has_value());
  check(encode(second) == text);

  json::Value copy = v;
  R moved;
  check(FromJSON(std::move(copy), moved).has_value());
  check(encode(moved) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)ParseRef(input);
  (void)cleanAlias(input);
  check(text::LowersTo(input, text::ToLower(input)));

  // A cache that reads writes a text that reads back to the same text.
  if (std::optional<Cache> cache = DecodeCache(input)) {
    const std::string text = EncodeCache(*cache);
    std::optional<Cache> again = DecodeCache(text);
    check(again.has_value());
    check(EncodeCache(*again) == text);
  }

  auto v = json::Parse(input);
  if (!v) return 0;
  roundTrip<syncDTO>(*v);
  roundTrip<Account>(*v);
  if (v->IsObject()) {
    for (const auto& [key, value] : v->Members()) (void)Str(*v, key);
    (void)AliasFor(*v);
  }
  return 0;
}
