// Records described once: a record type lists its keys in one table (a function RecordKeys
// found by argument-dependent lookup), and its tree reader, its writer and its value form are
// derived from that table here, so that adding a field is one edit.
//
// A table is a tuple of Key rows {JSON key, member pointer, when written}, in the order the
// keys are written and read. The kind of a key follows from its member's type:
//   text       std::string, SecretString                           a JSON string
//   integer    int64_t                                             a JSON integer
//   boolean    bool
//   time       ks::Time                                            an RFC 3339 string
//   shared     SharedText                                          a JSON string
//   record     another record type, read in place                  an object
//   optional   std::optional<record>                               an object; absent when missing
//   list       std::optional<std::vector<record>>                  an array; null when absent
//   map        std::map<std::string, record>                       an object of records by key
//
// Reading follows the typed field readers of json.h: unknown keys are ignored, a missing key
// or null leaves the member as it is, a value of another kind is an error naming the key, and
// a null record or list element reads as an empty record.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/secret.h"
#include "base/shared_text.h"
#include "base/time.h"

namespace ks::json {

// When a key is written: always, or only when its value is not empty (a text with no bytes,
// an optional record that is absent).
enum class When { Always, OmitEmpty };

template <class R, class M>
struct Key {
  std::string_view name;
  M R::*member;
  When when = When::Always;
};

template <class R, class M>
constexpr Key<R, M> Field(std::string_view name, M R::*member, When when = When::Always) {
  return Key<R, M>{name, member, when};
}

// The table of record type R.
template <class R>
constexpr auto KeysOf() {
  return RecordKeys(static_cast<const R*>(nullptr));
}

template <class R>
concept Record = requires {
  RecordKeys(static_cast<const R*>(nullptr));
};

namespace detail {

template <class T>
struct IsText : std::false_type {};
template <class Tr, class A>
struct IsText<std::basic_string<char, Tr, A>> : std::true_type {};
template <>
struct IsText<SecretString> : std::true_type {};

template <class T>
struct IsOptionalRecord : std::false_type {};
template <Record T>
struct IsOptionalRecord<std::optional<T>> : std::true_type {};

template <class T>
struct IsList : std::false_type {};
template <Record T>
struct IsList<std::optional<std::vector<T>>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <Record T>
struct IsMap<std::map<std::string, T>> : std::true_type {};

}  // namespace detail

template <class T>
concept TextKind = detail::IsText<T>::value;

// Calls fn(key) for each row of R's table, in order, until fn returns false; returns whether
// every call returned true.
template <class R, class Fn>
constexpr bool EachKey(Fn&& fn) {
  return std::apply([&](const auto&... key) { return (fn(key) && ...); }, KeysOf<R>());
}

// Number of keys of R.
template <class R>
inline constexpr size_t kKeyCount = std::tuple_size_v<decltype(KeysOf<R>())>;

// ---------------------------------------------------------------------------------------
// Tree reader. V is Value or const Value: from a Value that may be consumed the secret texts
// are moved out instead of copied.

template <class V, Record R>
Status ReadRecord(V& v, R& out);

namespace detail {

template <class V>
Result<V*> memberAs(V& obj, std::string_view key,
                    Result<const Value*> (*get)(const Value&, std::string_view)) {
  KS_TRY(p, get(obj, key));
  if (p == nullptr) return static_cast<V*>(nullptr);
  return obj.Find(key);
}

template <class V, class M>
Status readMember(V& obj, std::string_view key, M& out) {
  if constexpr (TextKind<M>) {
    // The tree holds its texts as SecretString: only a member of that type can take one over.
    if constexpr (!std::is_const_v<V> && std::is_same_v<M, SecretString>) {
      Value* m = obj.Find(key);
      if (m != nullptr && m->IsString()) {
        out = std::move(m->AsString());
        return Ok();
      }
    }
    KS_TRY(p, GetStringValue(obj, key));
    if (p != nullptr) out.assign(p->AsString());
    return Ok();
  } else if constexpr (std::is_same_v<M, int64_t>) {
    return GetInt(obj, key, out);
  } else if constexpr (std::is_same_v<M, bool>) {
    return GetBool(obj, key, out);
  } else if constexpr (std::is_same_v<M, ks::Time>) {
    return GetTime(obj, key, out);
  } else if constexpr (std::is_same_v<M, SharedText>) {
    const Value* m = obj.Find(key);
    if (m == nullptr || m->IsNull()) return Ok();
    std::string s;
    KS_CHECK(readMember(obj, key, s));
    out = SharedText(std::move(s));
    return Ok();
  } else if constexpr (Record<M>) {
    KS_TRY(p, memberAs(obj, key, &GetObject));
    if (p != nullptr) KS_CHECK(ReadRecord(*p, out));
    return Ok();
  } else if constexpr (IsOptionalRecord<M>::value) {
    KS_TRY(p, memberAs(obj, key, &GetObject));
    if (p != nullptr) {
      typename M::value_type value;
      KS_CHECK(ReadRecord(*p, value));
      out = std::move(value);
    }
    return Ok();
  } else if constexpr (IsList<M>::value) {
    KS_TRY(p, memberAs(obj, key, &GetArray));
    if (p != nullptr) {
      typename M::value_type list(p->Items().size());
      for (size_t i = 0; i < list.size(); ++i) KS_CHECK(ReadRecord(p->Items()[i], list[i]));
      out = std::move(list);
    }
    return Ok();
  } else {
    static_assert(IsMap<M>::value, "a member of a kind the record tables do not know");
    KS_TRY(p, memberAs(obj, key, &GetObject));
    if (p != nullptr) {
      for (auto& [name, value] : p->Members()) {
        typename M::mapped_type record;
        KS_CHECK(ReadRecord(value, record));
        out.insert_or_assign(name, std::move(record));
      }
    }
    return Ok();
  }
}

}  // namespace detail

// Reads the keys of R's table from v, in table order; the first failure ends the reading.
template <class V, Record R>
Status ReadRecord(V& v, R& out) {
  KS_CHECK(RequireObject(v));
  Status s = Ok();
  EachKey<R>([&](const auto& key) {
    return static_cast<bool>(s = detail::readMember(v, key.name, out.*key.member));
  });
  return s;
}

// ---------------------------------------------------------------------------------------
// Writer

namespace detail {

template <class M>
bool isEmpty(const M& value) {
  if constexpr (TextKind<M> || std::is_same_v<M, SharedText>) {
    return value.empty();
  } else if constexpr (IsOptionalRecord<M>::value || IsList<M>::value) {
    return !value.has_value();
  } else {
    return false;  // never empty: always written
  }
}

template <class W, class M, class Flush>
void writeValue(W& w, const M& value, Flush& flush);

}  // namespace detail

// Writes r as an object, its keys in table order. flush is called after each entry of a map
// member (where a record's size is), so that a caller can hand the text on in pieces. W is a
// Writer, or a SecretWriter for a record that holds secrets.
template <class W, Record R, class Flush>
void WriteRecord(W& w, const R& r, Flush& flush) {
  w.BeginObject();
  EachKey<R>([&](const auto& key) {
    const auto& value = r.*key.member;
    if (key.when == When::OmitEmpty && detail::isEmpty(value)) return true;
    w.Key(key.name);
    detail::writeValue(w, value, flush);
    return true;
  });
  w.EndObject();
}

template <class W, Record R>
void WriteRecord(W& w, const R& r) {
  auto none = [] {};
  WriteRecord(w, r, none);
}

namespace detail {

template <class W, class M, class Flush>
void writeValue(W& w, const M& value, Flush& flush) {
  if constexpr (TextKind<M>) {
    w.String(std::string_view(value.data(), value.size()));
  } else if constexpr (std::is_same_v<M, SharedText>) {
    w.String(value.view());
  } else if constexpr (std::is_same_v<M, int64_t>) {
    w.Int(value);
  } else if constexpr (std::is_same_v<M, bool>) {
    w.Bool(value);
  } else if constexpr (std::is_same_v<M, ks::Time>) {
    w.Time(value);
  } else if constexpr (Record<M>) {
    WriteRecord(w, value, flush);
  } else if constexpr (IsOptionalRecord<M>::value) {
    if (value) {
      WriteRecord(w, *value, flush);
    } else {
      w.Null();
    }
  } else if constexpr (IsList<M>::value) {
    if (!value) {
      w.Null();
      return;
    }
    w.BeginArray();
    for (const auto& element : *value) WriteRecord(w, element, flush);
    w.EndArray();
  } else {
    static_assert(IsMap<M>::value, "a member of a kind the record tables do not know");
    w.BeginObject();
    for (const auto& [name, record] : value) {
      w.Key(name);
      WriteRecord(w, record, flush);
      flush();
    }
    w.EndObject();
  }
}

}  // namespace detail

// ---------------------------------------------------------------------------------------
// Value form: the record as a Value object, members in table order (texts, integers,
// booleans and times only).

template <Record R>
Value ToValue(const R& r) {
  Value out = Value::Object();
  EachKey<R>([&](const auto& key) {
    using M = std::remove_cvref_t<decltype(r.*key.member)>;
    const M& value = r.*key.member;
    if constexpr (TextKind<M>) {
      if (key.when == When::OmitEmpty && value.empty()) return true;
      out.Set(std::string(key.name), Value::String(std::string_view(value.data(), value.size())));
    } else if constexpr (std::is_same_v<M, int64_t>) {
      out.Set(std::string(key.name), Value::Int(value));
    } else if constexpr (std::is_same_v<M, bool>) {
      out.Set(std::string(key.name), Value::Bool(value));
    } else {
      static_assert(std::is_same_v<M, ks::Time>,
                    "ToValue takes texts, integers, booleans and times");
      out.Set(std::string(key.name), Value::String(FormatRFC3339(value)));
    }
    return true;
  });
  return out;
}

}  // namespace ks::json
