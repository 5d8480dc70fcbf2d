// Test fixture for the decrypted state: an account with a fresh key pair and user key, vaults
// whose keys are wrapped to it and items sealed under them, made exactly as the service and
// the other clients make them, so Decrypt (and everything built on it) runs on real
// ciphertext.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/secret.h"
#include "vaultclient/records.h"
#include "vaultclient/state.h"
#include "vaultcrypto/envelope.h"

namespace ks::test {

// The value of r, or a test failure (thrown, so gtest reports it against the running test).
template <class T>
T must(Result<T> r) {
  if (!r) throw std::runtime_error("fixture: " + r.error().Text());
  return std::move(*r);
}

class VaultFixture {
 public:
  VaultFixture()
      : keys(must(vaultcrypto::GenerateKeyPair())), userKey(must(vaultcrypto::RandomKey())) {
    account.SetUp = true;
    account.EncPrivateKey =
        must(vaultcrypto::Seal(userKey, keys.privateDER, vaultcrypto::kPrivateKeyLabel));
  }

  // Adds a vault with a fresh key wrapped to the account and its name sealed under that key;
  // returns the vault record as stored (for tests that alter it).
  vaultclient::VaultDTO& AddVault(const std::string& id, std::string_view name,
                                  std::string kind = "shared", int64_t keyVersion = 1,
                                  std::string role = "owner") {
    SecretBytes key = must(vaultcrypto::RandomKey());
    vaultclient::VaultDTO v;
    v.ID = id;
    v.Kind = std::move(kind);
    v.EncName = must(vaultcrypto::Seal(key, AsBytes(name), vaultcrypto::AADVaultName(id)));
    v.WrappedKey = must(vaultcrypto::Wrap(keys.publicDER, key, id));
    v.Role = std::move(role);
    v.KeyVersion = keyVersion;
    vaultKeys[id] = std::move(key);
    vaults.push_back(std::move(v));
    return vaults.back();
  }

  // The item record text sealed as item itemID of vaultID, under that vault's key.
  std::string SealItem(const std::string& vaultID, const std::string& itemID,
                       std::string_view record) const {
    return must(vaultcrypto::Seal(vaultKeys.at(vaultID), AsBytes(record),
                                  vaultcrypto::AADItem(vaultID, itemID)));
  }

  // Adds an item whose record is the JSON text record, sealed for its vault and ID; the key
  // version is the vault's unless given.
  vaultclient::ItemDTO& AddItem(const std::string& vaultID, const std::string& itemID,
                                std::string_view record, int64_t revision = 1,
                                std::optional<int64_t> keyVersion = std::nullopt) {
    vaultclient::ItemDTO item;
    item.ID = itemID;
    item.VaultID = vaultID;
    item.Data = SealItem(vaultID, itemID, record);
    item.Revision = revision;
    item.KeyVersion = keyVersion ? *keyVersion : vaultVersion(vaultID);
    return items[itemID] = std::move(item);
  }

  Result<vaultclient::State> Decrypt() const {
    return vaultclient::Decrypt(vaults, items, userKey, account);
  }
  // Decrypt, or a test failure.
  vaultclient::State Decrypted() const { return must(Decrypt()); }

  vaultcrypto::KeyPair keys;
  SecretBytes userKey;
  vaultclient::Account account;
  std::vector<vaultclient::VaultDTO> vaults;
  vaultclient::ItemMap items;
  std::map<std::string, SecretBytes> vaultKeys;

 private:
  int64_t vaultVersion(const std::string& vaultID) const {
    for (const auto& v : vaults) {
      if (v.ID == vaultID) return v.KeyVersion;
    }
    return 0;
  }
};

// The IDs of entries, in order: a compact form for comparing search results and orders.
template <class Range>
std::vector<std::string> IDs(const Range& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    if constexpr (std::is_pointer_v<std::decay_t<decltype(e)>>) {
      out.push_back(e->ID);
    } else {
      out.push_back(e.ID);
    }
  }
  return out;
}

}  // namespace ks::test
