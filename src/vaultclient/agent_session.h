// The unlock session an agent serves under: its keys may be used only while session.json
// still holds the session that unlocked them. The check is one file status per request;
// the file is read and the session opened again only when its status changed.
#pragma once

#include "base/error.h"
#include "base/secret.h"
#include "platform/agent_socket.h"
#include "vaultclient/client.h"

namespace ks::vaultclient::agent {

class SessionGuard {
 public:
  // Takes the session value; fails (with SessionUserKey's error) when it does not open now.
  static Result<SessionGuard> Start(const Client& c, SecretString value);

  // Whether session.json still holds this session. Once it does not, it never will again
  // (a new unlock makes a new session key).
  bool Valid();
  // The user key, opened again from the session.
  Result<SecretBytes> UserKey();

 private:
  SessionGuard(const Client& c, SecretString value) : client_(&c), value_(std::move(value)) {}
  const Client* client_;
  SecretString value_;
  platform::FileStamp stamp_;
  bool ended_ = false;
};

// Puts OpenSSL's private key memory in a separate heap that is locked in memory where the
// system allows it and left out of core dumps. Called once, before any key is read.
void UseSecureHeap();

}  // namespace ks::vaultclient::agent
