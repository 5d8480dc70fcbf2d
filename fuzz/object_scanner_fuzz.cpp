// Fuzzes the object scanner against the JSON reader: whatever the scanner decides about a
// text (an object, null, another kind) the reader must read the same way, and every member it
// reports must be the reader's member of that key, numbers bit for bit. One scanner serves
// every input, so leftovers of an earlier scan would show up as wrong members.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"

namespace {

using ks::json::ObjectScanner;
using ks::json::Value;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void checkMember(const ObjectScanner::Member& m, const Value* v) {
  check(m.found == (v != nullptr));
  if (v == nullptr) return;
  check(m.type == v->type());
  switch (v->type()) {
    case Value::Type::Bool:
      check(m.boolean == v->AsBool());
      break;
    case Value::Type::Number:
      check(std::bit_cast<uint64_t>(m.number) == std::bit_cast<uint64_t>(v->AsNumber()));
      break;
    case Value::Type::String:
      check(m.text == v->AsString());
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ObjectScanner scanner;
  static constexpr std::string_view kKeys[] = {"a", "b", "title", "", "\xC3\xA9"};
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::array<ObjectScanner::Member, std::size(kKeys)> out;
  const ObjectScanner::Outcome outcome = scanner.Scan(text, kKeys, out);
  auto v = ks::json::Parse(text);
  switch (outcome) {
    case ObjectScanner::Outcome::Object:
      check(v.has_value() && v->IsObject());
      for (size_t i = 0; i < out.size(); ++i) checkMember(out[i], v->Find(kKeys[i]));
      break;
    case ObjectScanner::Outcome::Null:
      check(v.has_value() && v->IsNull());
      break;
    case ObjectScanner::Outcome::NotObject:
      check(v.has_value() && !v->IsObject() && !v->IsNull());
      break;
    case ObjectScanner::Outcome::Unsure:
      break;
  }
  scanner.Wipe();
  return 0;
}
