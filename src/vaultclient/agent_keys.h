// The keys an agent serves: read from the vault's SSH host items and shared key items, each
// with its public key blob and a comment, and the signatures made with them in the forms
// OpenSSH expects.
#pragma once

#include <openssl/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret.h"
#include "vaultclient/agent_wire.h"
#include "vaultclient/sshkeys.h"
#include "vaultclient/state.h"

namespace ks::vaultclient::agent {

// One key served.
struct Key {
  std::string Type;  // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
  Bytes Blob;        // the public key in SSH wire form
  std::string Comment;
  EVPKey Private;
};

// An item whose key is not served, and why.
struct Skipped {
  std::string Name;    // the host item's connection name, or the key item's title
  std::string Reason;  // a person's text
  bool NeedsPassphrase = false;
};

struct KeySet {
  std::vector<Key> Keys;  // no two with the same blob
  std::vector<Skipped> Skips;
};

// The keys of the SSH host items, as SSHEntries gives them (their own key or the key of the
// item their key_ref names, commented with the connection name the generated configuration
// uses), then of the shared key items ("sshkey", commented with the title). Keys are read by
// the SSH key reader, in the OpenSSH and PEM forms it knows. A key met twice is served
// once, under its first comment.
KeySet CollectKeys(const State& state);

// The served key of an OpenSSL key: its type and public blob taken from it.
Result<Key> KeyOf(EVPKey key);

// A signature blob (string algorithm, string signature) over data: Ed25519 pure; ECDSA with
// the curve's hash, r and s as mpints; RSA PKCS#1 v1.5 with SHA-256 when flags ask for
// kRSASHA256, else SHA-512 for kRSASHA512, else SHA-1 (ssh-rsa).
Result<Bytes> Sign(const Key& key, Span data, uint32_t flags);

// The key whose blob equals blob, or nullptr.
const Key* FindKey(const KeySet& keys, Span blob);

}  // namespace ks::vaultclient::agent
