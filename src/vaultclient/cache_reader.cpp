// The reader of cache.json: simdjson On-Demand straight into the records by their tables,
// with the sealed item texts left where they are in the file's bytes instead of copied.
// Unknown keys are skipped unread, so a value of any size under one costs nothing.
#include <simdjson.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "vaultclient/records.h"

namespace ks::vaultclient {

namespace {

namespace od = simdjson::ondemand;

class CacheReader {
 public:
  CacheReader(std::string_view text, std::shared_ptr<const void> owner)
      : text_(text), owner_(std::move(owner)) {}

  bool cache(od::document& doc, Cache& out) {
    od::object root;
    if (doc.get_object().get(root)) return false;
    return record(root, out);
  }

 private:
  // True when v is of the wanted kind, or null (isNull; null leaves the field as it is); false
  // for any other kind, which makes the file no cache.
  static bool expect(od::value& v, od::json_type want, bool& isNull) {
    isNull = false;
    od::json_type kind;
    if (v.type().get(kind)) return false;
    if (kind == want) return true;
    if (kind != od::json_type::null) return false;
    bool n = false;
    if (v.is_null().get(n) || !n) return false;
    isNull = true;
    return true;
  }

  bool text(od::value v, std::string& out) {
    bool isNull;
    if (!expect(v, od::json_type::string, isNull)) return false;
    if (isNull) return true;
    std::string_view s;
    if (!string(v, s)) return false;
    out.assign(s);
    return true;
  }

  // The text of a string or key that starts at start (just after its opening quote) when it
  // holds no escape, so that its bytes are its text; false otherwise.
  bool plain(const char* start, std::string_view& out) const {
    const char* end = text_.data() + text_.size();
    if (start < text_.data() || start >= end) return false;
    const void* quote = std::memchr(start, '"', static_cast<size_t>(end - start));
    if (quote == nullptr) return false;
    const size_t n = static_cast<size_t>(static_cast<const char*>(quote) - start);
    if (std::memchr(start, '\\', n) != nullptr) return false;
    out = std::string_view(start, n);
    return true;
  }

  // The text of a string token (from its opening quote to the next structural character, so
  // its closing quote and any white space after it) when it holds no escape.
  static bool plainToken(std::string_view token, std::string_view& out) {
    while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' ||
                              token.back() == '\t')) {
      token.remove_suffix(1);
    }
    if (token.size() < 2 || token.front() != '"' || token.back() != '"') return false;
    token = token.substr(1, token.size() - 2);
    if (std::memchr(token.data(), '\\', token.size()) != nullptr) return false;
    out = token;
    return true;
  }

  // A member name: its own bytes when it holds no escape, else unescaped by the parser.
  bool name(od::field& f, std::string_view& out) const {
    return plain(f.key().raw(), out) || !f.unescaped_key().get(out);
  }

  // A string's text: its own bytes when it holds no escape, else unescaped by the parser.
  bool string(od::value& v, std::string_view& out) const {
    // Looking at the token does not consume the value; exactly one getter below does.
    if (plainToken(v.raw_json_token(), out)) {
      od::raw_json_string raw;
      return !v.get_raw_json_string().get(raw);
    }
    return !v.get_string().get(out);
  }

  // A text that stays in the file's bytes when it holds no escape (a sealed text never
  // does); one with escapes gets a copy of its own.
  bool shared(od::value v, SharedText& out) {
    bool isNull;
    if (!expect(v, od::json_type::string, isNull)) return false;
    if (isNull) return true;
    std::string_view view;
    if (plainToken(v.raw_json_token(), view)) {
      od::raw_json_string raw;
      if (v.get_raw_json_string().get(raw)) return false;
      out = SharedText(owner_, view);
      return true;
    }
    if (v.get_string().get(view)) return false;
    out = SharedText(std::string(view));
    return true;
  }

  // A plain integer (-?digits without a fraction or exponent) that fits in 64 bits; any other
  // number is no integer field.
  bool integer(od::value v, int64_t& out) {
    bool isNull;
    if (!expect(v, od::json_type::number, isNull)) return false;
    if (isNull) return true;
    std::string_view token = v.raw_json_token();
    while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' ||
                              token.back() == '\t')) {
      token.remove_suffix(1);
    }
    std::string_view digits = token;
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return false;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
    }
    if (digits == "0" && token.front() == '-') return false;  // -0 is no integer
    int64_t value = 0;
    if (v.get_int64().get(value)) return false;
    out = value;
    return true;
  }

  bool boolean(od::value v, bool& out) {
    bool isNull;
    if (!expect(v, od::json_type::boolean, isNull)) return false;
    if (isNull) return true;
    return !v.get_bool().get(out);
  }

  bool time(od::value v, ks::Time& out) {
    bool isNull;
    if (!expect(v, od::json_type::string, isNull)) return false;
    if (isNull) return true;
    std::string_view s;
    if (!string(v, s)) return false;
    Result<ks::Time> t = ParseRFC3339(s);
    if (!t) return false;
    out = *t;
    return true;
  }

  // An object member (null leaves the record as it is) read by fn.
  template <class Fn>
  bool object(od::value v, Fn&& fn) {
    bool isNull;
    if (!expect(v, od::json_type::object, isNull)) return false;
    if (isNull) return true;
    od::object o;
    if (v.get_object().get(o)) return false;
    return fn(o);
  }

  // The members of o by the table of R, each key read by the kind of its member; unknown
  // keys are skipped, and of a repeated key the last value counts.
  template <class R>
  bool record(od::object& o, R& out) {
    for (auto result : o) {
      od::field f;
      std::string_view key;
      if (std::move(result).get(f) || !name(f, key)) return false;
      bool ok = true;
      json::EachKey<R>([&](const auto& k) {
        if (k.name != key) return true;
        auto& m = out.*k.member;
        m = std::remove_reference_t<decltype(m)>{};  // what an earlier value of the key left
        ok = member(f.value(), m);
        return false;
      });
      if (!ok) return false;
    }
    return true;
  }

  bool member(od::value v, std::string& out) { return text(v, out); }
  bool member(od::value v, int64_t& out) { return integer(v, out); }
  bool member(od::value v, bool& out) { return boolean(v, out); }
  bool member(od::value v, ks::Time& out) { return time(v, out); }
  bool member(od::value v, SharedText& out) { return shared(v, out); }

  // A record read in place (null leaves it as it is).
  template <json::Record R>
  bool member(od::value v, R& out) {
    return object(v, [&](od::object& o) { return record(o, out); });
  }

  // An optional record: null leaves it absent.
  template <json::Record R>
  bool member(od::value v, std::optional<R>& out) {
    return object(v, [&](od::object& o) {
      R value;
      if (!record(o, value)) return false;
      out = std::move(value);
      return true;
    });
  }

  // A list: null leaves it absent; each element read into a fresh record.
  template <json::Record R>
  bool member(od::value v, std::optional<std::vector<R>>& out) {
    bool isNull;
    if (!expect(v, od::json_type::array, isNull)) return false;
    if (isNull) return true;
    od::array a;
    if (v.get_array().get(a)) return false;
    std::vector<R> values;
    for (auto result : a) {
      od::value element;
      if (std::move(result).get(element)) return false;
      bool elementNull;
      if (!expect(element, od::json_type::object, elementNull)) return false;
      R& value = values.emplace_back();
      if (elementNull) continue;  // a null element reads as an empty record
      od::object o;
      if (element.get_object().get(o) || !record(o, value)) return false;
    }
    out = std::move(values);
    return true;
  }

  // Records by key (null leaves the map empty).
  template <json::Record R>
  bool member(od::value v, std::map<std::string, R>& out) {
    out.clear();
    return object(v, [&](od::object& o) { return entries(o, out); });
  }

  template <class R>
  bool entries(od::object& o, std::map<std::string, R>& out) {
    for (auto result : o) {
      od::field f;
      std::string_view key;
      if (std::move(result).get(f)) return false;
      if (!plain(f.key().raw(), key) && f.unescaped_key().get(key)) return false;
      R value;  // a null record reads as an empty record
      if (!member(f.value(), value)) return false;
      // This program writes the records in key order, so each one goes at the end; of a key
      // met twice the last record counts.
      auto at = out.try_emplace(out.end(), std::string(key));
      at->second = std::move(value);
    }
    return true;
  }

  std::string_view text_;
  std::shared_ptr<const void> owner_;
};

}  // namespace

std::optional<Cache> DecodeCache(std::string_view text, size_t capacity,
                                 std::shared_ptr<const void> owner) {
  if (capacity < text.size() + simdjson::SIMDJSON_PADDING) return std::nullopt;
  od::parser parser;
  od::document doc;
  if (parser.iterate(text.data(), text.size(), capacity).get(doc)) return std::nullopt;
  Cache out;
  CacheReader reader(text, std::move(owner));
  if (!reader.cache(doc, out)) return std::nullopt;
  // Nothing but white space may follow the record.
  const char* end = nullptr;
  if (doc.current_location().get(end) != simdjson::OUT_OF_BOUNDS) return std::nullopt;
  return out;
}

std::optional<Cache> DecodeCache(std::string_view text) {
  auto padded = std::make_shared<std::string>(text.size() + simdjson::SIMDJSON_PADDING, '\0');
  padded->replace(0, text.size(), text);
  return DecodeCache(std::string_view(padded->data(), text.size()), padded->size(), padded);
}

}  // namespace ks::vaultclient
