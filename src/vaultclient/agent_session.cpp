// The agent's session check and key memory.
#include "vaultclient/agent_session.h"

#include <openssl/crypto.h>

#include "vaultclient/session.h"

namespace ks::vaultclient::agent {

Result<SessionGuard> SessionGuard::Start(const Client& c, SecretString value) {
  SessionGuard g(c, std::move(value));
  // The stamp first: a lock that comes between the two steps is then seen at the next check.
  KS_TRY(stamp, platform::StampOf(c.sessionPath()));
  g.stamp_ = stamp;
  KS_CHECK(SessionUserKey(c, g.value_.view()));
  return g;
}

bool SessionGuard::Valid() {
  if (ended_) return false;
  Result<platform::FileStamp> now = platform::StampOf(client_->sessionPath());
  if (now && *now == stamp_) return true;
  if (now && SessionUserKey(*client_, value_.view())) {
    stamp_ = *now;  // rewritten with the same session (or merely touched)
    return true;
  }
  ended_ = true;
  value_ = SecretString();
  return false;
}

Result<SecretBytes> SessionGuard::UserKey() {
  if (!Valid()) return Fail(std::string(kSessionLockedText));
  return SessionUserKey(*client_, value_.view());
}

void UseSecureHeap() {
  if (CRYPTO_secure_malloc_initialized() == 0) CRYPTO_secure_malloc_init(1 << 20, 32);
}

}  // namespace ks::vaultclient::agent
