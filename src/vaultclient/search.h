// Finding the one item a free-form query means: by ID, by exact title or connection name,
// or by a part of the title, connection name, host, user name, panel address, network name,
// access key or a web address. Several matches are an AmbiguousError listing the candidates.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "vaultclient/errors.h"
#include "vaultclient/state.h"

namespace ks::vaultclient {

// The entries a query means, in the order given: the first entry whose ID equals the
// trimmed, lower-cased query alone; else every exact match (lower-cased title, AliasFor, or
// lower-cased alias); else every partial match. Empty for a blank query. Trashed entries and
// vaults are not filtered here.
std::vector<const Entry*> Find(const std::vector<const Entry*>& entries, std::string_view query);

// The error for several matches: an AmbiguousError payload, holding copies of what it prints,
// with its text.
Error NewAmbiguousError(std::string query, const std::vector<const Entry*>& matches);

// The lookup context of one command: the State searched and the clock that reference
// resolution reads (platform::NowPoint, the clock every command reads, when none is given).
// The active entries are indexed by ID and by their exact-match texts on the first lookup,
// so that a command resolving many references reads every entry once; the answers are those
// of Find over the active entries.
class Resolver {
 public:
  using ClockFunc = std::function<std::chrono::system_clock::time_point()>;

  explicit Resolver(const State& state, ClockFunc clock = {});
  ~Resolver();
  Resolver(Resolver&&) noexcept;
  Resolver& operator=(Resolver&&) noexcept;

  // The one active entry that query means in vault (a vault name or ID; empty or "*" for all
  // vaults). Errors: those of State::OneVault (a vault text that no vault or several vaults
  // bear), "找不到「<query>」", or an AmbiguousError.
  Result<const vaultclient::Entry*> Entry(std::string_view vault, std::string_view query) const;

  // The value a ks://VAULT/ITEM/FIELD reference names (see fields.h).
  Result<SecretString> Resolve(std::string_view reference) const;

  const State& state() const { return *state_; }
  std::chrono::system_clock::time_point Now() const;

 private:
  struct Index;
  const Index& index() const;

  const State* state_;
  ClockFunc clock_;
  mutable std::unique_ptr<Index> index_;  // made by the first lookup
};

// Entry of a Resolver on state; an empty vault text means all vaults.
Result<const Entry*> findOne(const State& state, std::string_view vault, std::string_view query);

// Like findOne, preferring the active entries whose Type is type: one match among them is
// the result, several are ambiguous, none falls back to findOne over every type.
Result<const Entry*> findTyped(const State& state, std::string_view query, std::string_view type);

}  // namespace ks::vaultclient
