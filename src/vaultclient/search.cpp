// Item search: linear scans over the entries, recomputing each connection name per search.
// Exact matches need only the values every entry keeps at hand; the other fields, which
// need the whole record, are read only when nothing matches exactly.
#include "vaultclient/search.h"

#include <algorithm>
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
  if (const json::Value* urls = e.Item().Find("urls"); urls != nullptr && urls->IsArray()) {
    for (const json::Value& u : urls->Items()) {
      if (u.IsString() && contains(text::ToLower(u.AsString()), q)) return true;
    }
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
    if (text::LowersTo(e.StrView("title", scratch_), q_) ||
        text::LowersTo(e.StrView("alias", scratch_), q_)) {
      return true;
    }
    if (!nameLike_) return false;
    AliasInto(e.Item(), name_, spare_);
    return name_ == q_;
  }

 private:
  std::string_view q_;
  bool nameLike_;
  SecretString scratch_;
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

std::chrono::system_clock::time_point Resolver::Now() const {
  return clock_ ? clock_() : platform::NowPoint();
}

Result<const vaultclient::Entry*> Resolver::Entry(std::string_view vault,
                                                  std::string_view query) const {
  std::vector<const vaultclient::Entry*> entries = state_->Active();
  if (!vault.empty() && vault != "*") {
    KS_TRY(v, state_->OneVault(vault));
    std::erase_if(entries, [&](const vaultclient::Entry* e) { return e->Vault != v; });
  }
  std::vector<const vaultclient::Entry*> matches = Find(entries, query);
  if (matches.size() == 1) return matches.front();
  if (matches.empty()) return Fail(Cat("找不到「", text::Escape(query), "」"));
  return Fail(NewAmbiguousError(std::string(query), matches));
}

Result<SecretString> Resolver::Resolve(std::string_view reference) const {
  KS_TRY(ref, ParseRef(reference));
  KS_TRY(entry, Entry(ref.Vault, ref.Item));
  return Field(*entry, ref.Field, Now());
}

Result<const Entry*> findOne(const State& state, std::string_view vault, std::string_view query) {
  return Resolver(state).Entry(vault.empty() ? "*" : vault, query);
}

Result<const Entry*> findTyped(const State& state, std::string_view query, std::string_view type) {
  std::vector<const Entry*> typed;
  for (const Entry* e : state.Active()) {
    if (e->Type() == type) typed.push_back(e);
  }
  std::vector<const Entry*> matches = Find(typed, query);
  if (matches.empty()) return findOne(state, "", query);
  if (matches.size() == 1) return matches.front();
  return Fail(NewAmbiguousError(std::string(query), matches));
}

}  // namespace ks::vaultclient
