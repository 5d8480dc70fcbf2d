// The quick reader of cache.json: simdjson On-Demand straight into the records, with the
// sealed item texts left where they are in the file's bytes instead of copied. It reads the
// layout this program writes, and gives up on anything else (unknown or repeated keys,
// escapes inside sealed texts, numbers that are not plain integers, values of another kind,
// invalid UTF-8, trailing bytes), so that the tree reader, which knows every rule, decides
// those files; whatever this reader accepts, the tree reader reads the same way.
#include <simdjson.h>

#include <array>
#include <cstring>
#include <utility>

#include "base/strings.h"
#include "vaultclient/records.h"

namespace ks::vaultclient {

namespace {

namespace od = simdjson::ondemand;

class QuickReader {
 public:
  QuickReader(std::string_view text, std::shared_ptr<const void> owner) : text_(text), owner_(std::move(owner)) {}

  bool cache(od::document& doc, Cache& out) {
    od::object root;
    if (doc.get_object().get(root)) return false;
    Seen seen;
    for (auto result : root) {
      od::field f;
      std::string_view key;
      if (std::move(result).get(f) || !name(f, key) || !seen.first(key)) return false;
      od::value v = f.value();
      bool ok = false;
      if (key == "user_id") {
        ok = text(v, out.UserID);
      } else if (key == "cursor") {
        ok = integer(v, out.Cursor);
      } else if (key == "account") {
        ok = object(v, [&](od::object& o) { return account(o, out.Account); });
      } else if (key == "vaults") {
        ok = vaults(v, out.Vaults);
      } else if (key == "items") {
        out.Items.clear();
        ok = object(v, [&](od::object& o) { return items(o, out.Items); });
      } else if (key == "synced_at") {
        ok = time(v, out.SyncedAt);
      }
      if (!ok) return false;
    }
    return true;
  }

 private:
  // The keys met so far in one object: a key seen twice sends the file to the tree reader.
  // The names are views into the file's bytes. No record has more than eight names, so more
  // names than that mean an unknown one, which gives up anyway.
  struct Seen {
    std::array<std::string_view, 8> keys;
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
    if (digits == "0" && token.front() == '-') return false;  // -0 is not an integer to the tree reader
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

  // Walks the members of o, handing each key and value to fn; false on a repeated key.
  template <class Fn>
  bool members(od::object& o, Fn&& fn) {
    Seen seen;
    for (auto result : o) {
      od::field f;
      std::string_view key;
      if (std::move(result).get(f) || !name(f, key) || !seen.first(key)) return false;
      if (!fn(key, f.value())) return false;
    }
    return true;
  }

  bool kdf(od::object& o, KDF& out) {
    return members(o, [&](std::string_view key, od::value v) {
      if (key == "name") return text(v, out.Name);
      if (key == "iterations") return integer(v, out.Iterations);
      if (key == "salt") return text(v, out.Salt);
      return false;
    });
  }

  bool account(od::object& o, Account& out) {
    return members(o, [&](std::string_view key, od::value v) {
      if (key == "set_up") return boolean(v, out.SetUp);
      if (key == "kdf") {
        return object(v, [&](od::object& k) {
          KDF value;
          if (!kdf(k, value)) return false;
          out.KDF = std::move(value);
          return true;
        });
      }
      if (key == "enc_user_key") return text(v, out.EncUserKey);
      if (key == "rc_enc_user_key") return text(v, out.RCEncUserKey);
      if (key == "public_key") return text(v, out.PublicKey);
      if (key == "enc_private_key") return text(v, out.EncPrivateKey);
      return false;
    });
  }

  bool member(od::object& o, MemberDTO& out) {
    return members(o, [&](std::string_view key, od::value v) {
      if (key == "id") return text(v, out.ID);
      if (key == "name") return text(v, out.Name);
      if (key == "email") return text(v, out.Email);
      if (key == "role") return text(v, out.Role);
      if (key == "public_key") return text(v, out.PublicKey);
      return false;
    });
  }

  // A list member: null leaves it absent; each element read by fn into a fresh T.
  template <class T, class Fn>
  bool list(od::value v, std::optional<std::vector<T>>& out, Fn&& fn) {
    bool isNull;
    if (!expect(v, od::json_type::array, isNull)) return false;
    if (isNull) return true;
    od::array a;
    if (v.get_array().get(a)) return false;
    std::vector<T> values;
    for (auto result : a) {
      od::value element;
      if (std::move(result).get(element)) return false;
      bool elementNull;
      if (!expect(element, od::json_type::object, elementNull)) return false;
      T& value = values.emplace_back();
      if (elementNull) continue;  // a null element reads as an empty record
      od::object o;
      if (element.get_object().get(o) || !fn(o, value)) return false;
    }
    out = std::move(values);
    return true;
  }

  bool vault(od::object& o, VaultDTO& out) {
    return members(o, [&](std::string_view key, od::value v) {
      if (key == "id") return text(v, out.ID);
      if (key == "kind") return text(v, out.Kind);
      if (key == "enc_name") return text(v, out.EncName);
      if (key == "wrapped_key") return text(v, out.WrappedKey);
      if (key == "role") return text(v, out.Role);
      if (key == "key_version") return integer(v, out.KeyVersion);
      if (key == "members") return list<MemberDTO>(v, out.Members, [this](od::object& m, MemberDTO& d) { return member(m, d); });
      if (key == "item_count") return integer(v, out.ItemCount);
      return false;
    });
  }

  bool vaults(od::value v, std::optional<std::vector<VaultDTO>>& out) {
    return list<VaultDTO>(v, out, [this](od::object& o, VaultDTO& d) { return vault(o, d); });
  }

  bool item(od::object& o, ItemDTO& out) {
    return members(o, [&](std::string_view key, od::value v) {
      if (key == "id") return text(v, out.ID);
      if (key == "vault_id") return text(v, out.VaultID);
      if (key == "data") return shared(v, out.Data);
      if (key == "revision") return integer(v, out.Revision);
      if (key == "key_version") return integer(v, out.KeyVersion);
      if (key == "deleted") return boolean(v, out.Deleted);
      if (key == "updated_at") return time(v, out.UpdatedAt);
      return false;
    });
  }

  bool items(od::object& o, ItemMap& out) {
    for (auto result : o) {
      od::field f;
      std::string_view key;
      if (std::move(result).get(f)) return false;
      if (!plain(f.key().raw(), key) && f.unescaped_key().get(key)) return false;
      ItemDTO value;  // a null item reads as an empty record
      if (!object(f.value(), [&](od::object& io) { return item(io, value); })) return false;
      // The file lists its items in key order, so each one goes at the end; a key met twice
      // leaves the map's size unchanged.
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

std::optional<Cache> DecodeCacheQuick(std::string_view text, size_t capacity, std::shared_ptr<const void> owner) {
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

}  // namespace ks::vaultclient
