// Building new items: the one-time-password items of `add totp` from an otpauth:// link, a
// Google Authenticator transfer link or a bare Base32 secret, with the secrets the user
// already keeps left out.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "vaultclient/state.h"

namespace ks::vaultclient {

// Item records that hold secrets: every text in them is wiped when the list is dropped.
class SecretRecords {
 public:
  SecretRecords() = default;
  SecretRecords(SecretRecords&& o) noexcept = default;
  SecretRecords& operator=(SecretRecords&& o) noexcept;
  SecretRecords(const SecretRecords&) = delete;
  SecretRecords& operator=(const SecretRecords&) = delete;
  ~SecretRecords();

  std::vector<json::Value> Items;
};

// The new items of `add totp` and how many secrets of the input were left out.
struct TOTPItemsResult {
  SecretRecords Records;  // in input order
  int64_t Skipped = 0;    // secrets already kept, or repeated in the input
};

// Reads the input (trimmed): a text beginning with "otpauth-migration://" in any letter case
// with ParseMigration, anything else with ParseOTP; their errors come back unchanged and no
// item is made. A transfer account without a secret rejects the whole input with
// ErrOTPSecret, since its item could never give a code. Every record whose secret (compared
// as bytes) is held by the `totp` field of one of the entries, or by an earlier record of the
// input, is skipped; each other one becomes {"type":"totp", "title": the issuer, else the
// account, else "驗證碼", "totp": its canonical link, "username": the account when not
// empty}. Entries whose `totp` field is empty or does not parse hold no secret.
Result<TOTPItemsResult> TOTPItems(std::string_view input, std::span<const Entry* const> entries);

}  // namespace ks::vaultclient
