// Decrypting the cache into the State, and the small readers of item records.
#include "vaultclient/state.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "vaultcrypto/envelope.h"
#include "vaultcrypto/opener.h"

namespace ks::vaultclient {

namespace {

constexpr std::string_view kAccountKeyMessage =
    "帳戶金鑰解不開（保險箱密碼可能在別台改過，請重新 kestrova unlock）";

// Orders entries by title, then ID, both in byte order. Each title is computed once; the
// entries themselves are moved once into their final places.
void sortEntries(std::vector<Entry>& entries) {
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) keys.emplace_back(entries[i].Title(), i);
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return entries[a.second].ID < entries[b.second].ID;
  });
  std::vector<Entry> sorted;
  sorted.reserve(entries.size());
  for (const auto& k : keys) sorted.push_back(std::move(entries[k.second]));
  entries = std::move(sorted);
}

bool aliasChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool hasLetter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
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
    if (found == byID.end()) continue;
    const Vault* v = found->second;
    if (v->KeyVersion != item.KeyVersion) continue;
    if (!opener.OpenInto(v->Key, item.Data, vaultcrypto::AADItem(v->ID, item.ID), plain)) continue;
    auto record = json::Parse(AsText(plain));
    if (!record) continue;
    if (record->IsNull()) {
      *record = json::Value::Object();
    } else if (!record->IsObject()) {
      continue;
    }
    st.Entries.push_back(Entry{item.ID, v, item.Revision, std::move(*record)});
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
  // The shortest round-trip digits come from the scientific form (d.ddde±XX); the library's
  // fixed form would spell out a large number's exact binary value instead.
  char sci[40];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view text(sci, static_cast<size_t>(r.ptr - sci));
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  std::string_view expText = text.substr(e + 1);
  if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
  int exp10 = 0;
  std::from_chars(expText.data(), expText.data() + expText.size(), exp10);

  std::string out;
  if (v < 0) out.push_back('-');
  const long point = static_cast<long>(exp10) + 1;  // digits before the decimal point
  const size_t n = digits.size();
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= n) {
    out += digits;
    out.append(static_cast<size_t>(point) - n, '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point));
  }
  return out;
}

std::string Str(const json::Value& item, std::string_view key) {
  const json::Value* v = item.Find(key);
  if (v == nullptr) return {};
  switch (v->type()) {
    case json::Value::Type::String:
      return v->AsString();
    case json::Value::Type::Number:
      return PlainNumber(v->AsNumber());
    case json::Value::Type::Bool:
      return v->AsBool() ? "true" : "false";
    default:
      return {};
  }
}

std::string Entry::Str(std::string_view key) const { return vaultclient::Str(Item, key); }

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

std::string cleanAlias(std::string_view s) {
  // After lower-casing, every character outside the allowed ASCII set is either another
  // ASCII byte or made of bytes from 0x80 up, so runs can be found byte by byte.
  const std::string lower = text::ToLower(s);
  std::string out;
  out.reserve(lower.size());
  bool inRun = false;
  for (char c : lower) {
    if (aliasChar(static_cast<unsigned char>(c))) {
      out.push_back(c);
      inRun = false;
    } else if (!inRun) {
      out.push_back('-');
      inRun = true;
    }
  }
  const size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const size_t last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

std::string AliasFor(const json::Value& item) {
  if (std::string alias = Str(item, "alias"); !alias.empty()) {
    std::string cleaned = cleanAlias(alias);
    return cleaned.empty() ? "host" : cleaned;
  }
  std::string title = cleanAlias(Str(item, "title"));
  if (hasLetter(title)) return title;
  if (std::string host = cleanAlias(Str(item, "host")); !host.empty()) return host;
  return title.empty() ? "host" : title;
}

}  // namespace ks::vaultclient
