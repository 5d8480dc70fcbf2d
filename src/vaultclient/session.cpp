// The account's key record, the user key from the vault password, and unlock sessions.
#include "vaultclient/session.h"

#include <string>
#include <tuple>
#include <utility>

#include "base/codec.h"
#include "base/json.h"
#include "base/json_record.h"
#include "vaultclient/errors.h"
#include "vaultclient/transport.h"
#include "vaultcrypto/envelope.h"

namespace ks::vaultclient {

// Turns a vault password or a session value into the user key. The password path takes the
// account's key record, derives a key from the password and opens EncUserKey with it. NewSession
// then seals that user key under a random session key, leaving the sealed half in session.json and
// handing the session key to the caller. Later commands need both halves: ReadSession checks and
// pairs them, and OpenSession decrypts.
const Error ErrWrongPassword("保險箱密碼不正確");

namespace {

constexpr size_t kSessionKeySize = 32;

// The record of session.json: the user key sealed under the session key.
struct sessionRecord {
  std::string UserID;
  std::string EncUK;
  ks::Time CreatedAt;
};
// NewSession writes and ReadSession reads through this one table, so changing a key here stops
// matching session files already on disk.
constexpr auto RecordKeys(const sessionRecord*) {
  using json::Field;
  return std::tuple{Field("user_id", &sessionRecord::UserID),
                    Field("enc_uk", &sessionRecord::EncUK),
                    Field("created_at", &sessionRecord::CreatedAt)};
}

}  // namespace

Result<Account> FetchAccount(Client& c) {
  Account account;
  KS_CHECK(DoRecord(c, "GET", "/v1/vault/account", nullptr,
                    [&account](const json::Value& v) { return FromJSON(v, account); }));
  return account;
}

Result<Account> GetAccount(Client& c) {
  Result<Account> account = FetchAccount(c);
  if (!account) {
    // Only an unreachable server leads to the cache; other errors go to the caller as they are.
    // With no cache to load, the offline error itself is returned.
    if (account.error().As<ErrOffline>() != nullptr) {
      if (std::optional<Cache> cache = loadCache(c)) return std::move(cache->Account);
    }
    return Fail(account.error());
  }
  if (!account->SetUp) return Fail(std::string(kNotSetUpText));
  return account;
}

Result<SecretBytes> UserKeyFromPassword(std::string_view password, const Account& account) {
  // The presence test must stay first, because the name is read through the optional KDF.
  if (!account.KDF || account.KDF->Name != kPBKDF2SHA256)
    return Fail(std::string(kUnsupportedKDFText));
  KS_TRY(salt, vaultcrypto::UnB64(account.KDF->Salt));
  SecretBytes kek;
  {
    KS_TRY(master, vaultcrypto::MasterKey(password, salt, account.KDF->Iterations));
    kek = vaultcrypto::KEK(master);
  }  // the master key is wiped here; only the KEK is needed from now on
  Result<SecretBytes> userKey =
      vaultcrypto::Open(kek, account.EncUserKey, vaultcrypto::kUserKeyLabel);
  if (!userKey) return Fail(ErrWrongPassword);
  return std::move(*userKey);
}

Result<SecretString> NewSession(const Client& c, std::span<const uint8_t> userKey) {
  KS_TRY(sessionKey, vaultcrypto::RandomKey());
  KS_TRY(sealed, vaultcrypto::Seal(sessionKey, userKey, vaultcrypto::kSessionLabel));
  const sessionRecord record{c.Cfg.UserID, std::move(sealed), c.Now()};
  std::string text;
  json::Writer w(text, /*indent=*/true);
  json::WriteRecord(w, record);
  // The value is returned only once the file is written, so a failed write yields no session
  // value.
  KS_CHECK(writePrivateText(c.sessionPath(), text));
  return codec::B64URLEncodeRawSecret(sessionKey);
}

Result<SealedSession> ReadSession(const Client& c, std::string_view value) {
  Result<SecretBytes> sessionKey = codec::B64URLDecodeRawSecret(value);
  // 32 bytes are 256 bits: 42 Base64 characters carry 252, and a 43rd the last 4.
  if (!sessionKey || sessionKey->size() != kSessionKeySize)
    return Fail(std::string(kSessionMalformedText));

  Result<json::Value> file = readJSON(c.sessionPath());
  if (!file) return Fail(std::string(kSessionLockedText));
  sessionRecord record;
  if (!json::ReadRecord(*file, record)) return Fail(std::string(kSessionLockedText));
  if (record.UserID != c.Cfg.UserID) return Fail(std::string(kSessionOtherUserText));
  return SealedSession{std::move(*sessionKey), std::move(record.EncUK)};
}

Result<SecretBytes> OpenSession(const SealedSession& s) {
  // The label must be the one NewSession sealed with. A well-formed value from a replaced session
  // passes ReadSession and fails here.
  Result<SecretBytes> userKey = vaultcrypto::Open(s.Key, s.EncUK, vaultcrypto::kSessionLabel);
  if (!userKey) return Fail(std::string(kSessionStaleText));
  return std::move(*userKey);
}

Result<SecretBytes> SessionUserKey(const Client& c, std::string_view value) {
  KS_TRY(sealed, ReadSession(c, value));
  return OpenSession(sealed);
}

}  // namespace ks::vaultclient
