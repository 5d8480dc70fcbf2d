// Reading one value of an item by a field name, and ks://VAULT/ITEM/FIELD references.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "vaultclient/state.h"

namespace ks::vaultclient {

// One value of entry. A blank name means the primary field of its type (for "ssh" without a
// private key but with a password: "password"). Reserved names, in any letter case: "id",
// "otp"/"code"/"totp" (the code at now), "url", "urls", "user", "vault", "otpauth". Any other
// name reads the record key of that exact name, then the first custom field whose label
// equals it case-insensitively. Errors: "「<title>」沒有設定驗證碼", the one-time-password
// errors, "「<title>」沒有 <name> 欄位".
Result<SecretString> Field(const Entry& entry, std::string_view name,
                           std::chrono::system_clock::time_point now);

// The three percent-decoded parts of a reference.
struct Ref {
  std::string Vault;  // a vault name or ID, or "*"
  std::string Item;   // a query
  std::string Field;  // a field name
};

// Takes "ks://VAULT/ITEM/FIELD" apart (white space around it ignored). Errors:
// "參照必須是 ks://保險箱/項目/欄位：%q" and "參照跳脫字元錯誤：%q", quoting the trimmed text.
Result<Ref> ParseRef(std::string_view reference);

}  // namespace ks::vaultclient
