// Item search: a linear scan over the entries for one query, and the index of a Resolver
// for the many queries of one command. The fields of a partial match are read only when
// nothing matches exactly.
#include "vaultclient/search.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "base/strings.h"
#include "base/text.h"
#include "platform/clock.h"
#include "vaultclient/fields.h"

namespace ks::vaultclient {

namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return !haystack.empty() && haystack.find(needle) != std::string_view::npos;
}

// True when q occurs in one of the searched texts of e, each lower-cased; alias is the
// entry's AliasFor, already computed.
bool partialMatch(const Entry& e, std::string_view q, std::string_view lowerTitle,
                  std::string_view alias) {
  if (contains(lowerTitle, q) || contains(alias, q)) return true;
  for (std::string_view key : {"host", "username", "panel_url", "ssid", "access_key_id"}) {
    if (contains(text::ToLower(e.Str(key)), q)) return true;
  }
  for (json::Ref u : e.Item().Find("urls").Each()) {
    if (u.IsString() && contains(text::ToLower(u.AsString()), q)) return true;
  }
  return false;
}

// The exact test of one query against entry after entry: true when q is the lower-cased
// title, the lower-cased alias or the connection name of e. Nothing is made per entry: the
// lower-cased texts are compared as they are made, and the connection name, which only a
// query of its characters can equal, goes into room kept from entry to entry.
class ExactMatcher {
 public:
  explicit ExactMatcher(std::string_view q)
      : q_(q), nameLike_(std::all_of(q.begin(), q.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                 c == '-';
        })) {}

  bool operator()(const Entry& e) {
    const std::string_view title = e.StrView("title", titleScratch_);
    const std::string_view alias = e.StrView("alias", aliasScratch_);
    if (text::LowersTo(title, q_) || text::LowersTo(alias, q_)) return true;
    if (!nameLike_) return false;
    AliasInto(alias, title, e.StrView("host", hostScratch_), name_, spare_);
    return name_ == q_;
  }

 private:
  std::string_view q_;
  bool nameLike_;
  SecretString titleScratch_, aliasScratch_, hostScratch_;
  std::string name_, spare_;
};

}  // namespace

std::vector<const Entry*> Find(const std::vector<const Entry*>& entries, std::string_view query) {
  const std::string q = text::ToLower(text::TrimSpace(query));
  if (q.empty()) return {};
  for (const Entry* e : entries) {
    if (e->ID == q) return {e};
  }
  std::vector<const Entry*> exact;
  ExactMatcher exactly(q);
  for (const Entry* e : entries) {
    if (exactly(*e)) exact.push_back(e);
  }
  if (!exact.empty()) return exact;
  // No entry matches exactly, so every entry is tested for a partial match.
  std::vector<const Entry*> partial;
  SecretString scratch;
  for (const Entry* e : entries) {
    if (partialMatch(*e, q, text::ToLower(e->StrView("title", scratch)), AliasFor(*e)))
      partial.push_back(e);
  }
  return partial;
}

std::string AmbiguousError::Error() const {
  std::string out =
      Cat("「", text::Escape(Query), "」對到 ", Matches.size(), " 項，請說得更明確（或用 ID）：");
  for (const AmbiguousMatch& m : Matches) {
    out += Cat("\n  ", text::Escape(m.ID), "  ", text::Escape(m.Title), "  [",
               text::Escape(m.VaultName), " / ", text::Escape(m.Type), "]");
  }
  return out;
}

Error NewAmbiguousError(std::string query, const std::vector<const Entry*>& matches) {
  AmbiguousError a{std::move(query), {}};
  a.Matches.reserve(matches.size());
  for (const Entry* e : matches) {
    a.Matches.push_back(
        {e->ID, e->Title(), e->Vault != nullptr ? e->Vault->Name : std::string(), e->Type()});
  }
  std::string text = a.Error();
  return Error::Kind(std::move(text), std::move(a));
}

namespace {

// The vault an entry must be in (nullptr: any), or State::OneVault's error.
Result<const Vault*> vaultFilter(const State& state, std::string_view vault) {
  if (vault.empty() || vault == "*") return static_cast<const Vault*>(nullptr);
  return state.OneVault(vault);
}

// The one match, or the error for none or several.
Result<const Entry*> oneOf(const std::vector<const Entry*>& matches, std::string_view query) {
  if (matches.size() == 1) return matches.front();
  if (matches.empty()) return Fail(Cat("找不到「", text::Escape(query), "」"));
  return Fail(NewAmbiguousError(std::string(query), matches));
}

// The lower-cased text in wiped memory; the plain copy that lower-casing made is wiped too.
SecretString lowered(std::string_view s) {
  std::string plain = text::ToLower(s);
  SecretString out{std::string_view(plain)};
  WipeMemory(plain.data(), plain.capacity());
  return out;
}

// Hashes a wiped text by its bytes.
struct TextHash {
  size_t operator()(const SecretString& s) const { return std::hash<std::string_view>{}(s.view()); }
};

}  // namespace

// The active entries in Entries order, by ID, and by each text an exact match compares: the
// lower-cased title, the lower-cased alias and the connection name.
struct Resolver::Index {
  std::vector<const vaultclient::Entry*> active;
  std::unordered_map<std::string_view, const vaultclient::Entry*> byID;
  std::unordered_map<SecretString, std::vector<const vaultclient::Entry*>, TextHash> exact;

  explicit Index(const State& state) : active(state.Active()) {
    byID.reserve(active.size());
    exact.reserve(active.size() * 2);
    SecretString scratch;
    std::string name, spare;
    for (const vaultclient::Entry* e : active) {
      byID.try_emplace(e->ID, e);
      auto add = [&](SecretString key) {
        std::vector<const vaultclient::Entry*>& at = exact[std::move(key)];
        if (at.empty() || at.back() != e) at.push_back(e);
      };
      add(lowered(e->StrView("title", scratch)));
      add(lowered(e->StrView("alias", scratch)));
      AliasInto(e->Item(), name, spare);
      add(SecretString(name));
    }
  }
};

Resolver::Resolver(const State& state, ClockFunc clock)
    : state_(&state), clock_(std::move(clock)) {}
Resolver::~Resolver() = default;
Resolver::Resolver(Resolver&&) noexcept = default;
Resolver& Resolver::operator=(Resolver&&) noexcept = default;

const Resolver::Index& Resolver::index() const {
  if (!index_) index_ = std::make_unique<Index>(*state_);
  return *index_;
}

std::chrono::system_clock::time_point Resolver::Now() const {
  return clock_ ? clock_() : platform::NowPoint();
}

Result<const vaultclient::Entry*> Resolver::Entry(std::string_view vault,
                                                  std::string_view query) const {
  KS_TRY(in, vaultFilter(*state_, vault));
  const auto inVault = [in](const vaultclient::Entry* e) {
    return in == nullptr || e->Vault == in;
  };
  const std::string q = text::ToLower(text::TrimSpace(query));
  if (q.empty()) return oneOf({}, query);
  const Index& ix = index();
  if (auto id = ix.byID.find(q); id != ix.byID.end() && inVault(id->second)) {
    return id->second;
  }
  std::vector<const vaultclient::Entry*> matches;
  if (auto exact = ix.exact.find(SecretString(q)); exact != ix.exact.end()) {
    std::copy_if(exact->second.begin(), exact->second.end(), std::back_inserter(matches), inVault);
  }
  if (matches.empty()) {
    // No entry matches exactly, so every entry is tested for a partial match.
    SecretString scratch;
    for (const vaultclient::Entry* e : ix.active) {
      if (inVault(e) &&
          partialMatch(*e, q, text::ToLower(e->StrView("title", scratch)), AliasFor(*e))) {
        matches.push_back(e);
      }
    }
  }
  return oneOf(matches, query);
}

Result<SecretString> Resolver::Resolve(std::string_view reference) const {
  KS_TRY(ref, ParseRef(reference));
  KS_TRY(entry, Entry(ref.Vault, ref.Item));
  return Field(*entry, ref.Field, Now());
}

Result<const Entry*> findOne(const State& state, std::string_view vault, std::string_view query) {
  // One query: a scan costs less than an index.
  KS_TRY(in, vaultFilter(state, vault));
  std::vector<const Entry*> entries = state.Active();
  if (in != nullptr) std::erase_if(entries, [&](const Entry* e) { return e->Vault != in; });
  return oneOf(Find(entries, query), query);
}

Result<const Entry*> findTyped(const State& state, std::string_view query, std::string_view type) {
  std::vector<const Entry*> typed;
  for (const Entry* e : state.Active()) {
    if (e->Type() == type) typed.push_back(e);
  }
  std::vector<const Entry*> matches = Find(typed, query);
  if (matches.empty()) return findOne(state, "", query);
  return oneOf(matches, query);
}

}  // namespace ks::vaultclient
