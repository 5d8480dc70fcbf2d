// Decrypting the cache into the State, and the small readers of item records.
#include "vaultclient/state.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <iterator>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "base/text.h"
#include "platform/parallel.h"
#include "vaultcrypto/envelope.h"
#include "vaultcrypto/opener.h"

namespace ks::vaultclient {

namespace {

// An item record is a flat object of texts (a few short lists at most): a record of more
// values than this is not one this program can use, and is not built.
constexpr size_t kMaxRecordValues = 65536;

constexpr std::string_view kAccountKeyMessage =
    "帳戶金鑰解不開（保險箱密碼可能在別台改過，請重新 kestrova unlock）";

// Orders entries by title, then ID, both in byte order. Each title is read once (in place
// where the entry keeps it); the entries are then moved into their places within the same
// vector, one cycle of the permutation at a time, so no second vector is needed.
void sortEntries(std::vector<Entry>& entries) {
  const size_t n = entries.size();
  std::vector<std::pair<std::string_view, size_t>> keys;
  keys.reserve(n);
  std::deque<SecretString> made;  // titles that had to be made, kept where views stay valid
  SecretString scratch;
  for (size_t i = 0; i < n; ++i) {
    std::string_view title = entries[i].StrView("title", scratch);
    if (title.data() == scratch.data()) title = made.emplace_back(std::move(scratch));
    keys.emplace_back(title, i);
  }
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return entries[a.second].ID < entries[b.second].ID;
  });
  // Place k receives the entry at keys[k].second; a place is marked done by pointing at itself.
  std::vector<size_t> from(n);
  for (size_t k = 0; k < n; ++k) from[k] = keys[k].second;
  for (size_t start = 0; start < n; ++start) {
    if (from[start] == start) continue;
    Entry first = std::move(entries[start]);
    size_t place = start;
    while (from[place] != start) {
      const size_t next = from[place];
      entries[place] = std::move(entries[next]);
      from[place] = place;
      place = next;
    }
    entries[place] = std::move(first);
    from[place] = place;
  }
}

// The index of key in Entry::kKeptKeys, or -1.
int keptIndex(std::string_view key) {
  for (size_t i = 0; i < Entry::kKeptKeys.size(); ++i) {
    if (Entry::kKeptKeys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

// The text form Str gives for a scanned member.
std::string_view scannedText(const json::ObjectScanner::Member& m, std::string& number) {
  switch (m.type) {
    case json::Value::Type::String:
      return m.text;
    case json::Value::Type::Number:
      number = PlainNumber(m.number);
      return number;
    case json::Value::Type::Bool:
      return m.boolean ? "true" : "false";
    default:
      return {};
  }
}

bool aliasChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool hasLetter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

// Makes entries that keep their record as text.
struct EntryRecord {
  // Records longer than this are kept parsed (the kept texts are placed by 32-bit offsets).
  static constexpr size_t kMaxText = UINT32_MAX / 4;

  // An entry for the record text (an object, as the scanner found), with the scanned members
  // of Entry::kKeptKeys.
  static Entry Make(std::string id, const Vault* v, int64_t revision, std::string_view text,
                    std::span<const json::ObjectScanner::Member, Entry::kKeptKeys.size()> kept) {
    Entry e;
    e.ID = std::move(id);
    e.Vault = v;
    e.Revision = revision;
    std::array<std::string, Entry::kKeptKeys.size()> numbers;
    std::array<std::string_view, Entry::kKeptKeys.size()> texts;
    size_t size = text.size();
    for (size_t i = 0; i < texts.size(); ++i) {
      texts[i] = scannedText(kept[i], numbers[i]);
      size += texts[i].size();
    }
    // One block for all, reserved whole so that no copy is left behind by growth.
    SecretString& buf = e.record_;
    buf.reserve(size);
    buf.append(text);
    for (size_t i = 0; i < texts.size(); ++i) {
      e.kept_[i] = {static_cast<uint32_t>(buf.size()), static_cast<uint32_t>(texts[i].size())};
      buf.append(texts[i]);
    }
    e.textSize_ = static_cast<uint32_t>(text.size());
    e.fromText_ = true;
    return e;
  }
};

namespace {

// From this many items on, Decrypt opens them on two threads.
constexpr size_t kItemsForTwoThreads = 256;

// Opens each of the items, sealed under the key of the vault paired with it, into an entry
// at the end of out; an item that does not open or is no JSON object is left out.
void openItems(std::span<const std::pair<const ItemDTO*, const Vault*>> sealed,
               std::vector<Entry>& out) {
  if (sealed.empty()) return;
  out.reserve(out.size() + sealed.size());
  vaultcrypto::Opener opener;
  SecretBytes plain;
  // Each record is scanned for the kept values only and kept as text; a record the scanner
  // cannot read exactly as Parse does is parsed whole here instead.
  json::ObjectScanner scanner;
  std::array<json::ObjectScanner::Member, Entry::kKeptKeys.size()> kept;
  for (const auto& [item, v] : sealed) {
    if (!opener.OpenInto(v->Key, std::string_view(item->Data),
                         vaultcrypto::AADItem(v->ID, item->ID), plain)) {
      continue;
    }
    const std::string_view text = AsText(plain);
    switch (scanner.Scan(text, Entry::kKeptKeys, kept)) {
      case json::ObjectScanner::Outcome::Object:
        if (text.size() <= EntryRecord::kMaxText) {
          out.push_back(EntryRecord::Make(item->ID, v, item->Revision, text, kept));
          break;
        }
        [[fallthrough]];
      case json::ObjectScanner::Outcome::Unsure: {
        auto record = json::Parse(text, kMaxRecordValues);
        if (!record) break;
        if (record->IsNull()) {
          *record = json::Value::Object();
        } else if (!record->IsObject()) {
          break;
        }
        out.emplace_back(item->ID, v, item->Revision, std::move(*record));
        break;
      }
      case json::ObjectScanner::Outcome::Null:
        out.emplace_back(item->ID, v, item->Revision, json::Value::Object());
        break;
      case json::ObjectScanner::Outcome::NotObject:
        break;
    }
    scanner.Wipe();
  }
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

  // The items sealed under a vault key at hand.
  std::vector<std::pair<const ItemDTO*, const Vault*>> sealed;
  sealed.reserve(items.size());
  for (const auto& [mapKey, item] : items) {
    auto found = byID.find(item.VaultID);
    if (found == byID.end() || found->second->KeyVersion != item.KeyVersion) continue;
    sealed.emplace_back(&item, found->second);
  }
  // Many items are opened on two threads, each with its own cipher contexts, half of them
  // each; the entries are sorted afterwards, so the state is the same either way.
  if (sealed.size() < kItemsForTwoThreads) {
    openItems(sealed, st.Entries);
  } else {
    const size_t half = sealed.size() / 2;
    std::vector<Entry> firstHalf;
    platform::RunBoth([&] { openItems(std::span(sealed).first(half), firstHalf); },
                      [&] { openItems(std::span(sealed).subspan(half), st.Entries); });
    st.Entries.insert(st.Entries.end(), std::make_move_iterator(firstHalf.begin()),
                      std::make_move_iterator(firstHalf.end()));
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
  if (v == nullptr) return {};
  switch (v->type()) {
    case json::Value::Type::String:
      return v->AsString();
    case json::Value::Type::Number: {
      // A number can be a secret too (a card number, a PIN).
      std::string number = PlainNumber(v->AsNumber());
      SecretString out(number);
      WipeMemory(number.data(), number.capacity());
      return out;
    }
    case json::Value::Type::Bool:
      return v->AsBool() ? "true" : "false";
    default:
      return {};
  }
}

Entry::Entry(std::string id, const vaultclient::Vault* v, int64_t revision, json::Value item)
    : ID(std::move(id)),
      Vault(v),
      Revision(revision),
      item_(std::make_unique<json::Value>(std::move(item))) {}

Entry::Entry(const Entry& o)
    : ID(o.ID),
      Vault(o.Vault),
      Revision(o.Revision),
      textSize_(o.textSize_),
      fromText_(o.fromText_),
      kept_(o.kept_),
      item_(o.item_ ? std::make_unique<json::Value>(*o.item_) : nullptr) {
  record_.reserve(o.record_.size());
  record_.append(o.record_.view());
}

Entry& Entry::operator=(const Entry& o) {
  if (this != &o) *this = Entry(o);
  return *this;
}

Entry::Entry(Entry&& o) noexcept
    : ID(std::move(o.ID)),
      Vault(o.Vault),
      Revision(o.Revision),
      record_(std::move(o.record_)),
      textSize_(std::exchange(o.textSize_, 0)),
      fromText_(std::exchange(o.fromText_, false)),
      kept_(std::exchange(o.kept_, {})),
      item_(std::move(o.item_)) {}

Entry& Entry::operator=(Entry&& o) noexcept {
  if (this != &o) {
    ID = std::move(o.ID);
    Vault = o.Vault;
    Revision = o.Revision;
    record_ = std::move(o.record_);
    textSize_ = std::exchange(o.textSize_, 0);
    fromText_ = std::exchange(o.fromText_, false);
    kept_ = std::exchange(o.kept_, {});
    item_ = std::move(o.item_);
  }
  return *this;
}

const json::Value& Entry::Item() const {
  if (item_) return *item_;
  if (!fromText_) {
    static const json::Value kNull;
    return kNull;
  }
  // Decrypt kept the text only after the scanner read it as an object exactly as Parse
  // does, so Parse gives that object here.
  auto parsed = json::Parse(record_.view().substr(0, textSize_), kMaxRecordValues);
  item_ = std::make_unique<json::Value>(parsed && parsed->IsObject() ? std::move(*parsed)
                                                                     : json::Value::Object());
  return *item_;
}

void Entry::SetItem(json::Value item) {
  item_ = std::make_unique<json::Value>(std::move(item));
  record_ = SecretString();
  textSize_ = 0;
  fromText_ = false;
  kept_ = {};
}

std::string_view Entry::StrView(std::string_view key, SecretString& scratch) const {
  if (fromText_) {
    if (const int i = keptIndex(key); i >= 0) {
      const Slice& at = kept_[static_cast<size_t>(i)];
      return record_.view().substr(at.offset, at.size);
    }
  }
  scratch = vaultclient::Str(Item(), key);
  return scratch;
}

SecretString Entry::Str(std::string_view key) const {
  SecretString scratch;
  const std::string_view v = StrView(key, scratch);
  if (v.data() == scratch.data()) return scratch;
  return SecretString(v);
}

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

// AliasFor from the text forms of the three values it reads, into out; spare is room for
// the host's cleaned form.
void aliasInto(std::string_view alias, std::string_view title, std::string_view host,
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

}  // namespace

std::string cleanAlias(std::string_view s) {
  std::string out;
  cleanAliasInto(s, out);
  return out;
}

std::string AliasFor(const json::Value& item) {
  std::string out, spare;
  aliasInto(Str(item, "alias"), Str(item, "title"), Str(item, "host"), out, spare);
  return out;
}

std::string AliasFor(const Entry& entry) {
  std::string out, spare;
  AliasInto(entry, out, spare);
  return out;
}

void AliasInto(const Entry& entry, std::string& out, std::string& spare) {
  SecretString alias, title, host;
  aliasInto(entry.StrView("alias", alias), entry.StrView("title", title),
            entry.StrView("host", host), out, spare);
}

}  // namespace ks::vaultclient
