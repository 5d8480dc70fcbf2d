// The account's key record, the user key from the vault password, and unlock sessions.
#include "vaultclient/session.h"

#include <string>
#include <utility>

#include "base/codec.h"
#include "base/json.h"
#include "platform/clock.h"
#include "vaultclient/errors.h"
#include "vaultclient/transport.h"
#include "vaultcrypto/envelope.h"

namespace ks::vaultclient {

const Error ErrWrongPassword("保險箱密碼不正確");

namespace {

constexpr size_t kSessionKeySize = 32;

}  // namespace

Result<Account> GetAccount(Client& c) {
  CacheMemo memo;
  return GetAccount(c, memo);
}

Result<Account> GetAccount(Client& c, CacheMemo& memo) {
  Account account;
  Status s = Do(c, "GET", "/v1/vault/account", nullptr,
                [&account](const json::Value& v) { return FromJSON(v, account); });
  if (!s) {
    if (s.error().As<ErrOffline>() != nullptr) {
      if (const std::optional<Cache>& cache = loadCache(c, memo)) return cache->Account;
    }
    return Fail(s.error());
  }
  if (!account.SetUp) return Fail(std::string(kNotSetUpText));
  return account;
}

Result<SecretBytes> UserKeyFromPassword(std::string_view password, const Account& account) {
  if (!account.KDF || account.KDF->Name != kPBKDF2SHA256) return Fail(std::string(kUnsupportedKDFText));
  KS_TRY(salt, vaultcrypto::UnB64(account.KDF->Salt));
  SecretBytes kek;
  {
    KS_TRY(master, vaultcrypto::MasterKey(password, salt, account.KDF->Iterations));
    kek = vaultcrypto::KEK(master);
  }  // the master key is wiped here; only the KEK is needed from now on
  Result<SecretBytes> userKey = vaultcrypto::Open(kek, account.EncUserKey, vaultcrypto::kUserKeyLabel);
  if (!userKey) return Fail(ErrWrongPassword);
  return std::move(*userKey);
}

Result<SecretString> NewSession(const Client& c, std::span<const uint8_t> userKey) {
  SecretBytes sessionKey = vaultcrypto::RandomKey();
  KS_TRY(sealed, vaultcrypto::Seal(sessionKey, userKey, vaultcrypto::kSessionLabel));
  std::string text;
  json::Writer w(text, /*indent=*/true);
  w.BeginObject();
  w.Key("user_id");
  w.String(c.Cfg.UserID);
  w.Key("enc_uk");
  w.String(sealed);
  w.Key("created_at");
  w.Time(platform::Now());
  w.EndObject();
  KS_CHECK(writePrivateText(c.sessionPath(), text));
  // Encoded straight into the wiped string: 43 characters never fit the inline buffer, so
  // the encoder's heap buffer is what moves into it.
  return SecretString(codec::B64URLEncodeRaw(sessionKey));
}

Result<SecretBytes> SessionUserKey(const Client& c, std::string_view value) {
  Result<SecretBytes> sessionKey = codec::B64URLDecodeRawSecret(value);
  if (!sessionKey || sessionKey->size() != kSessionKeySize) return Fail(std::string(kSessionMalformedText));

  Result<json::Value> file = readJSON(c.sessionPath());
  if (!file) return Fail(std::string(kSessionLockedText));
  std::string userID, sealed;
  ks::Time createdAt;
  if (!json::RequireObject(*file) || !json::GetString(*file, "user_id", userID) ||
      !json::GetString(*file, "enc_uk", sealed) || !json::GetTime(*file, "created_at", createdAt)) {
    return Fail(std::string(kSessionLockedText));
  }
  if (userID != c.Cfg.UserID) return Fail(std::string(kSessionOtherUserText));

  Result<SecretBytes> userKey = vaultcrypto::Open(*sessionKey, sealed, vaultcrypto::kSessionLabel);
  if (!userKey) return Fail(std::string(kSessionStaleText));
  return std::move(*userKey);
}

}  // namespace ks::vaultclient
