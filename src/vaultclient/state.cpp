// Decrypting the cache into the State, and the small readers of item records.
#include "vaultclient/state.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "base/text.h"
#include "vaultcrypto/envelope.h"
#include "vaultcrypto/opener.h"

namespace ks::vaultclient {

namespace {

// An item record is a flat object of texts (a few short lists at most): a value of more
// values than this is not one this program can use, and is not built.
constexpr size_t kMaxRecordValues = 65536;

constexpr std::string_view kAccountKeyMessage =
    "帳戶金鑰解不開（保險箱密碼可能在別台改過，請重新 kestrova unlock）";

// The text form Str gives for item[key], as a view into the record or into scratch.
std::string_view strView(json::Ref item, std::string_view key, SecretString& scratch) {
  const json::Ref v = item.Find(key);
  if (v.IsString()) return v.AsString();
  scratch = Str(item, key);
  return scratch.view();
}

// Str of one value (a Value or a Ref): the text form of a text, a number or a boolean.
template <class V>
SecretString textForm(const V& v) {
  switch (v.type()) {
    case json::Value::Type::String:
      return SecretString(v.AsString());
    case json::Value::Type::Number: {
      // A number can be a secret too (a card number, a PIN).
      std::string number = PlainNumber(v.AsNumber());
      SecretString out(number);
      WipeMemory(number.data(), number.capacity());
      return out;
    }
    case json::Value::Type::Bool:
      return v.AsBool() ? "true" : "false";
    default:
      return {};
  }
}

// Orders entries by title, then ID, both in byte order. Each title is read once, and the
// entries are put in order where they are (a second vector of them would double the peak).
void sortEntries(std::vector<Entry>& entries) {
  struct Key {
    std::string_view title;
    size_t entry;
  };
  std::vector<Key> keys;
  keys.reserve(entries.size());
  std::deque<SecretString> made;  // titles that had to be made, kept where views stay valid
  for (size_t i = 0; i < entries.size(); ++i) {
    SecretString scratch;
    std::string_view title = entries[i].StrView("title", scratch);
    if (!scratch.empty()) title = made.emplace_back(std::move(scratch)).view();
    keys.push_back({title, i});
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (const int c = a.title.compare(b.title); c != 0) return c < 0;
    return entries[a.entry].ID < entries[b.entry].ID;
  });
  // keys[k].entry is the entry that belongs at k: each cycle of that permutation is walked
  // once, each entry moved once.
  std::vector<bool> placed(entries.size());
  for (size_t start = 0; start < entries.size(); ++start) {
    if (placed[start]) continue;
    Entry held = std::move(entries[start]);
    size_t at = start;
    for (;;) {
      placed[at] = true;
      const size_t from = keys[at].entry;
      if (from == start) break;
      entries[at] = std::move(entries[from]);
      at = from;
    }
    entries[at] = std::move(held);
  }
}

bool aliasChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool hasLetter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The record of an opened item: a JSON object (null reads as an empty one), or nothing.
std::optional<json::Packed> itemRecord(std::string_view text) {
  auto record = json::ParsePackedRecord(text, kMaxRecordValues);
  if (!record) return std::nullopt;
  const json::Ref root = record->Root();
  if (root.IsNull()) return json::Packed(json::Value::Object());
  if (!root.IsObject()) return std::nullopt;
  return std::move(*record);
}

}  // namespace

Result<State> Decrypt(std::span<const VaultDTO> vaults, const ItemMap& items,
                      std::span<const uint8_t> userKey, const Account& account) {
  vaultcrypto::Opener opener;
  SecretBytes privateKey;
  if (!opener.OpenInto(userKey, account.EncPrivateKey, vaultcrypto::kPrivateKeyLabel, privateKey)) {
    return Fail(std::string(kAccountKeyMessage));
  }
  // Parsed once here and shared by every vault below: parsing costs far more than an unwrap.
  auto parsed = vaultcrypto::ParsePrivateKey(privateKey);
  if (!parsed) return Fail(parsed.error());
  const vaultcrypto::PKeyPtr& accountKey = *parsed;

  State st;
  // The first vault of each ID holds that ID's items.
  std::unordered_map<std::string_view, const Vault*> byID;
  SecretBytes plain;
  for (const VaultDTO& d : vaults) {
    auto key = vaultcrypto::Unwrap(accountKey, d.WrappedKey, d.ID);
    if (!key) continue;
    Vault& v = st.Vaults.emplace_back();
    v.ID = d.ID;
    v.Kind = d.Kind;
    v.Role = d.Role;
    v.KeyVersion = d.KeyVersion;
    v.Key = std::move(*key);
    if (opener.OpenInto(v.Key, d.EncName, vaultcrypto::AADVaultName(d.ID), plain)) {
      v.Name.assign(AsText(plain));
    } else {
      v.Name = kUnreadableVaultName;
    }
    byID.try_emplace(v.ID, &v);
  }

  st.Entries.reserve(items.size());
  for (const auto& [mapKey, item] : items) {
    auto found = byID.find(item.VaultID);
    if (found == byID.end() || found->second->KeyVersion != item.KeyVersion) continue;
    const Vault* v = found->second;
    if (!opener.OpenInto(v->Key, std::string_view(item.Data), vaultcrypto::AADItem(v->ID, item.ID),
                         plain)) {
      continue;
    }
    std::optional<json::Packed> record = itemRecord(AsText(plain));
    if (!record) continue;
    st.Entries.emplace_back(item.ID.str(), v, item.Revision, std::move(*record));
  }
  sortEntries(st.Entries);
  return st;
}

Result<State> Decrypt(const Cache& cache, std::span<const uint8_t> userKey) {
  std::span<const VaultDTO> vaults;
  if (cache.Vaults) vaults = *cache.Vaults;
  return Decrypt(vaults, cache.Items, userKey, cache.Account);
}

std::string PlainNumber(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  std::string out;
  AppendFixed(out, v);
  return out;
}

SecretString Str(const json::Value& item, std::string_view key) {
  const json::Value* v = item.Find(key);
  return v != nullptr ? textForm(*v) : SecretString();
}

SecretString Str(json::Ref item, std::string_view key) { return textForm(item.Find(key)); }

Entry::Entry(std::string id, const vaultclient::Vault* v, int64_t revision, const json::Value& item)
    : Entry(std::move(id), v, revision, json::Packed(item)) {}

Entry::Entry(std::string id, const vaultclient::Vault* v, int64_t revision, json::Packed item)
    : ID(std::move(id)), Vault(v), Revision(revision), item_(std::move(item)) {}

std::string_view Entry::StrView(std::string_view key, SecretString& scratch) const {
  return strView(item_.Root(), key, scratch);
}

SecretString Entry::Str(std::string_view key) const { return vaultclient::Str(item_.Root(), key); }

std::string Entry::Type() const {
  SecretString scratch;
  return std::string(StrView("type", scratch));
}

std::string Entry::Title() const {
  SecretString scratch;
  return std::string(StrView("title", scratch));
}

bool Entry::Trashed() const {
  SecretString scratch;
  return !StrView("trashed_at", scratch).empty();
}

std::vector<const Entry*> State::Active() const {
  std::vector<const Entry*> out;
  out.reserve(Entries.size());
  for (const Entry& e : Entries) {
    if (!e.Trashed()) out.push_back(&e);
  }
  return out;
}

const Vault* State::VaultByName(std::string_view name) const {
  for (const Vault& v : Vaults) {
    if (v.Name == name || v.ID == name) return &v;
  }
  return nullptr;
}

Result<const Vault*> State::OneVault(std::string_view text) const {
  std::vector<const Vault*> named;
  for (const Vault& v : Vaults) {
    if (v.ID == text || v.Name == text) named.push_back(&v);
  }
  if (named.empty()) return Fail(Cat("找不到保險箱「", text::Escape(text), "」"));
  if (named.size() > 1) {
    std::vector<std::string> ids;
    ids.reserve(named.size());
    for (const Vault* v : named) ids.push_back(text::Escape(v->ID));
    return Fail(fail(2, Cat("保險箱「", text::Escape(text), "」有 ", named.size(),
                            " 個同名，請改用 ID：", Join(ids, "、"))));
  }
  return named.front();
}

const Vault* State::Personal() const {
  for (const Vault& v : Vaults) {
    if (v.Kind == "personal") return &v;
  }
  return Vaults.empty() ? nullptr : &Vaults.front();
}

const ItemType* LookupType(std::string_view type) {
  for (const ItemType& t : kItemTypes) {
    if (t.Type == type) return &t;
  }
  return nullptr;
}

std::string_view PrimaryField(std::string_view type) {
  const ItemType* t = LookupType(type);
  return t != nullptr ? t->Primary : "password";
}

std::string_view TypeLabel(std::string_view type) {
  const ItemType* t = LookupType(type);
  return t != nullptr ? t->Label : type;
}

namespace {

// cleanAlias(s) into out, whose room is used again.
void cleanAliasInto(std::string_view s, std::string& out) {
  out.clear();
  // A character that lower-cases to anything but one ASCII character is made of bytes from
  // 0x80 up, none of them allowed: it belongs to a run like any other.
  bool inRun = false;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    const char32_t c =
        b < 0x80 ? (++i, b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b) : text::LowerAt(s, i);
    if (c < 0x80 && aliasChar(static_cast<unsigned char>(c))) {
      out.push_back(static_cast<char>(c));
      inRun = false;
    } else if (!inRun) {
      out.push_back('-');
      inRun = true;
    }
  }
  const size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) {
    out.clear();
    return;
  }
  out.resize(out.find_last_not_of('-') + 1);
  out.erase(0, first);
}

}  // namespace

// Spare is room for the host's cleaned form.
void AliasInto(std::string_view alias, std::string_view title, std::string_view host,
               std::string& out, std::string& spare) {
  if (!alias.empty()) {
    cleanAliasInto(alias, out);
    if (out.empty()) out = "host";
    return;
  }
  cleanAliasInto(title, out);
  if (hasLetter(out)) return;
  cleanAliasInto(host, spare);
  if (!spare.empty()) {
    out.swap(spare);
  } else if (out.empty()) {
    out = "host";
  }
}

std::string cleanAlias(std::string_view s) {
  std::string out;
  cleanAliasInto(s, out);
  return out;
}

std::string AliasFor(const json::Value& item) {
  std::string out, spare;
  const json::Packed packed(item);
  AliasInto(packed.Root(), out, spare);
  return out;
}

std::string AliasFor(const Entry& entry) {
  std::string out, spare;
  AliasInto(entry.Item(), out, spare);
  return out;
}

void AliasInto(json::Ref item, std::string& out, std::string& spare) {
  SecretString alias, title, host;
  AliasInto(strView(item, "alias", alias), strView(item, "title", title),
            strView(item, "host", host), out, spare);
}

}  // namespace ks::vaultclient
