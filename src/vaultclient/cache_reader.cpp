// The quick reader of cache.json: simdjson On-Demand straight into the records, with the
// sealed item texts left where they are in the file's bytes instead of copied. It reads the
// layout this program writes, and gives up on anything else (unknown or repeated keys,
// escapes inside sealed texts, numbers that are not plain integers, values of another kind,
// invalid UTF-8, trailing bytes), so that the tree reader, which knows every rule, decides
// those files; whatever this reader accepts, the tree reader reads the same way.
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

class QuickReader {
 public:
  QuickReader(std::string_view text, std::shared_ptr<const void> owner)
      : text_(text), owner_(std::move(owner)) {}

  bool cache(od::document& doc, Cache& out) {
    od::object root;
    if (doc.get_object().get(root)) return false;
    return record(root, out);
  }

 private:
  // The keys met so far in one object: a key seen twice sends the file to the tree reader.
  // The names are views into the file's bytes. A record has N names, so more names than that
  // mean an unknown one, which gives up anyway.
  template <size_t N>
  struct Seen {
    std::array<std::string_view, N> keys;
    size_t n = 0;
    bool first(std::string_view k) {
      for (size_t i = 0; i < n; ++i) {
        if (keys[i] == k) return false;
      }
      if (n == keys.size()) return false;
      keys[n++] = k;
      return true;
    }
  };

  // True when v is of the wanted kind, or null (isNull; null leaves the field as it is); false
  // for any other kind, which gives up.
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

  // A member name without escapes (names with escapes are left to the tree reader: they
  // match none of the names below, and an unknown name gives up).
  bool name(od::field& f, std::string_view& out) const { return plain(f.key().raw(), out); }

  // A string's text: its own bytes when it holds no escape, else unescaped by the parser.
  bool string(od::value& v, std::string_view& out) const {
    // Looking at the token does not consume the value; exactly one getter below does.
    const std::string_view token = v.raw_json_token();
    if (!token.empty() && token.front() == '"' && plain(token.data() + 1, out)) {
      od::raw_json_string raw;
      return !v.get_raw_json_string().get(raw);
    }
    return !v.get_string().get(out);
  }

  // A text that stays in the file's bytes: only one without escapes, whose bytes are its text.
  bool shared(od::value v, SharedText& out) {
    bool isNull;
    if (!expect(v, od::json_type::string, isNull)) return false;
    if (isNull) return true;
    od::raw_json_string raw;
    std::string_view view;
    if (v.get_raw_json_string().get(raw) || !plain(raw.raw(), view)) return false;
    out = SharedText(owner_, view);
    return true;
  }

  // A plain integer (-?digits without a fraction or exponent) that fits in 64 bits.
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
    if (digits == "0" && token.front() == '-')
      return false;  // -0 is not an integer to the tree reader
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

  // The members of o by the table of R: each key read by the kind of its member; an unknown
  // or repeated key gives up.
  template <class R>
  bool record(od::object& o, R& out) {
    Seen<json::kKeyCount<R>> seen;
    for (auto result : o) {
      od::field f;
      std::string_view key;
      if (std::move(result).get(f) || !name(f, key) || !seen.first(key)) return false;
      bool ok = false;  // stays false for an unknown key
      json::EachKey<R>([&](const auto& k) {
        if (k.name != key) return true;
        ok = member(f.value(), out.*k.member);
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
      // The file lists its records in key order, so each one goes at the end; a key met
      // twice leaves the map's size unchanged.
      const size_t before = out.size();
      out.emplace_hint(out.end(), std::string(key), std::move(value));
      if (out.size() == before) return false;
    }
    return true;
  }

  std::string_view text_;
  std::shared_ptr<const void> owner_;
};

}  // namespace

std::optional<Cache> DecodeCacheQuick(std::string_view text, size_t capacity,
                                      std::shared_ptr<const void> owner) {
  if (capacity < text.size() + simdjson::SIMDJSON_PADDING) return std::nullopt;
  od::parser parser;
  od::document doc;
  if (parser.iterate(text.data(), text.size(), capacity).get(doc)) return std::nullopt;
  Cache out;
  QuickReader reader(text, std::move(owner));
  if (!reader.cache(doc, out)) return std::nullopt;
  // Nothing but white space may follow the record.
  const char* end = nullptr;
  if (doc.current_location().get(end) != simdjson::OUT_OF_BOUNDS) return std::nullopt;
  return out;
}

std::optional<CacheHead> ReadCacheHead(std::string_view text) {
  constexpr std::string_view kOpen = "{\n  \"user_id\": \"";
  constexpr std::string_view kCursor = "\",\n  \"cursor\": ";
  if (!text.starts_with(kOpen)) return std::nullopt;
  text.remove_prefix(kOpen.size());
  const size_t quote = text.find('"');
  if (quote == std::string_view::npos) return std::nullopt;
  CacheHead head{text.substr(0, quote), 0};
  if (head.UserID.find('\\') != std::string_view::npos) return std::nullopt;
  text.remove_prefix(quote);
  if (!text.starts_with(kCursor)) return std::nullopt;
  text.remove_prefix(kCursor.size());
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // At most 18 digits, so that the value cannot overflow; a longer cursor is read the long way.
  if (digits == 0 || digits > 18 || digits == text.size() || text[digits] != ',') {
    return std::nullopt;
  }
  for (size_t i = 0; i < digits; ++i) head.Cursor = head.Cursor * 10 + (text[i] - '0');
  if (negative) head.Cursor = -head.Cursor;
  return head;
}

}  // namespace ks::vaultclient
