// Everything between the vault password and the user key: the account's key record (from
// the server, or from the cache when the server cannot be reached), the password stretch
// that opens the user key, and the unlock session that lets later commands of the same
// shell get the user key back without asking (session.json + KESTROVA_SESSION).
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"
#include "vaultclient/client.h"
#include "vaultclient/records.h"
#include "vaultclient/sync.h"

namespace ks::vaultclient {

// "保險箱密碼不正確": the vault password does not open the user key.
extern const Error ErrWrongPassword;

inline constexpr std::string_view kNotSetUpText = "這個帳號還沒啟用保險箱，請先在 App 裡啟用";
inline constexpr std::string_view kUnsupportedKDFText = "不支援的金鑰推導方式";
inline constexpr std::string_view kSessionMalformedText = "KESTROVA_SESSION 格式不正確";
inline constexpr std::string_view kSessionLockedText = "保險箱已鎖定，請重新執行 kestrova unlock";
inline constexpr std::string_view kSessionOtherUserText =
    "session 屬於另一個帳號，請重新執行 kestrova unlock";
inline constexpr std::string_view kSessionStaleText =
    "KESTROVA_SESSION 已失效，請重新執行 kestrova unlock";

// The only key-derivation method this client knows.
inline constexpr std::string_view kPBKDF2SHA256 = "pbkdf2-sha256";

// The account's key record as the server answers GET /v1/vault/account: no cache in its
// place, no set-up test.
Result<Account> FetchAccount(Client& c);

// The account's key record: GET /v1/vault/account. When the server cannot be reached
// (ErrOffline, also from the token refresh) and this user's cache is there, the cached
// record instead, without the set-up test. An account that is not set up is refused with
// kNotSetUpText.
Result<Account> GetAccount(Client& c);

// Stretches the vault password with the account's KDF and opens the user key with it.
// Unsupported or missing KDF: kUnsupportedKDFText; a salt that is not Base64: the decoder's
// error; a key that does not open: ErrWrongPassword.
Result<SecretBytes> UserKeyFromPassword(std::string_view password, const Account& account);

// Starts a new unlock session: seals the user key under a fresh random session key, writes
// session.json (replacing any earlier session, whose value then stops working) and returns
// the session value: the session key in unpadded URL-safe Base64 (43 characters).
Result<SecretString> NewSession(const Client& c, std::span<const uint8_t> userKey);

// The user key of the session whose value is `value`, checked in this order: the value's
// form (kSessionMalformedText), session.json present and readable (kSessionLockedText), the
// session's user (kSessionOtherUserText), the value opening the sealed key
// (kSessionStaleText). Never needs the server.
Result<SecretBytes> SessionUserKey(const Client& c, std::string_view value);

// The same in two steps: ReadSession makes every check but the last, reading only the value
// and session.json; OpenSession opens the sealed key (kSessionStaleText). OpenSession needs
// neither the client nor any file, so it may run while the client is busy elsewhere.
struct SealedSession {
  SecretBytes Key;    // the session key
  std::string EncUK;  // the user key sealed under it
};
Result<SealedSession> ReadSession(const Client& c, std::string_view value);
Result<SecretBytes> OpenSession(const SealedSession& s);

}  // namespace ks::vaultclient
