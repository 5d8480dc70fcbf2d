// Fuzzes the JSON reader and writer: any input either fails cleanly or gives a value whose
// encoding (compact and indented) reads back as the same value, after which encoding is
// stable byte for byte. The typed field readers and the RFC 3339 reader run on what was read.
// A record parsed packed reads as the same record parsed into a Value, key by key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/json_packed.h"
#include "base/time.h"

namespace {

using ks::json::Value;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Equal as data: numbers by value (an encoded -0 reads back as the integer 0), object members
// by key whatever their order.
bool same(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::Type::Null:
      return true;
    case Value::Type::Bool:
      return a.AsBool() == b.AsBool();
    case Value::Type::Number:
      if (a.IsInt() && b.IsInt()) return a.AsInt() == b.AsInt();
      return a.AsNumber() == b.AsNumber();
    case Value::Type::String:
      return a.AsString() == b.AsString();
    case Value::Type::Array:
      if (a.Items().size() != b.Items().size()) return false;
      for (size_t i = 0; i < a.Items().size(); ++i) {
        if (!same(a.Items()[i], b.Items()[i])) return false;
      }
      return true;
    case Value::Type::Object:
      if (a.Members().size() != b.Members().size()) return false;
      for (const Value::Member& m : a.Members()) {
        const Value* other = b.Find(m.first);
        if (other == nullptr || !same(m.second, *other)) return false;
      }
      return true;
  }
  return false;
}

void readFields(const Value& obj) {
  for (const Value::Member& m : obj.Members()) {
    std::string s;
    int64_t i = 0;
    bool b = false;
    ks::Time t;
    (void)ks::json::GetString(obj, m.first, s);
    if (ks::json::GetInt(obj, m.first, i)) check(!m.second.IsNumber() || m.second.IsInt());
    (void)ks::json::GetBool(obj, m.first, b);
    if (ks::json::GetTime(obj, m.first, t) && m.second.IsString()) {
      auto back = ks::ParseRFC3339(ks::FormatRFC3339(t));
      check(back.has_value() && *back == t && back->offset == t.offset);
    }
    (void)ks::json::GetObject(obj, m.first);
    (void)ks::json::GetArray(obj, m.first);
  }
  (void)ks::json::RequireObject(obj);
}

// The record parse agrees with Parse: under a budget that every input here fits (inputs are
// far shorter than it), equal in everything; under a small one, equal when Parse succeeds, and
// otherwise each member read is the one Parse reads, the others left out.
void packedAgrees(std::string_view text) {
  auto whole = ks::json::Parse(text, size_t{1} << 16);
  auto packed = ks::json::ParsePackedRecord(text, size_t{1} << 16);
  check(whole.has_value() == packed.has_value());
  if (!whole) {
    check(whole.error().Text() == packed.error().Text());
    return;
  }
  const ks::json::Ref root = packed->Root();
  check(same(*whole, root.Unpack()));
  if (whole->IsObject()) {
    check(root.size() == whole->Members().size());
    for (size_t i = 0; i < whole->Members().size(); ++i) {
      const auto& [key, member] = whole->Members()[i];
      check(root.KeyAt(i) == key);
      check(same(member, root.Find(key).Unpack()));
    }
  }
  auto small = ks::json::Parse(text, 16);
  auto part = ks::json::ParsePackedRecord(text, 16);
  if (small) {
    check(part.has_value() && same(*small, part->Root().Unpack()));
  } else if (part) {
    const ks::json::Ref r = part->Root();
    check(r.IsObject() && whole->IsObject());
    for (size_t i = 0; i < r.size(); ++i) {
      const ks::json::Value* member = whole->Find(r.KeyAt(i));
      check(member != nullptr && same(*member, r.ValueAt(i).Unpack()));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto t = ks::ParseRFC3339(text);
  if (t) {
    auto back = ks::ParseRFC3339(ks::FormatRFC3339(*t));
    check(back.has_value() && *back == *t && back->offset == t->offset);
  }

  packedAgrees(text);

  auto v = ks::json::Parse(text);
  if (!v) return 0;
  for (bool indent : {false, true}) {
    const std::string once = ks::json::Encode(*v, indent);
    auto again = ks::json::Parse(once);
    check(again.has_value() && same(*v, *again));
    const std::string twice = ks::json::Encode(*again, indent);
    auto third = ks::json::Parse(twice);
    check(third.has_value() && ks::json::Encode(*third, indent) == twice);
  }
  if (v->IsObject()) readFields(*v);
  return 0;
}
