// The one-time-password items of `add totp`.
#include "vaultclient/add.h"

#include <set>
#include <string>
#include <utility>

#include "base/secret.h"
#include "base/text.h"
#include "vaultcrypto/migration.h"
#include "vaultcrypto/otp.h"

namespace ks::vaultclient {

namespace {

// Wipes every text of a record, keys included.
void wipeValue(json::Value& v) {
  v.AsString().Wipe();
  for (json::Value& item : v.Items()) wipeValue(item);
  for (auto& [key, value] : v.Members()) {
    WipeMemory(key.data(), key.capacity());
    wipeValue(value);
  }
}

bool startsWithFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

json::Value str(std::string s) { return json::Value::String(std::move(s)); }

// The item record of one secret. Members are moved in one by one (an initializer list
// would leave copies of the link behind).
json::Value totpItem(const vaultcrypto::OTP& o) {
  std::string title = !o.Issuer.empty()    ? o.Issuer
                      : !o.Account.empty() ? o.Account
                                           : std::string("驗證碼");
  json::Value item = json::Value::Object();
  item.Set("type", str("totp"));
  item.Set("title", str(std::move(title)));
  item.Set("totp", str(o.URI()));
  if (!o.Account.empty()) item.Set("username", str(o.Account));
  return item;
}

}  // namespace

SecretRecords& SecretRecords::operator=(SecretRecords&& o) noexcept {
  if (this != &o) {
    for (json::Value& item : Items) wipeValue(item);
    Items = std::move(o.Items);
  }
  return *this;
}

SecretRecords::~SecretRecords() {
  for (json::Value& item : Items) wipeValue(item);
}

Result<TOTPItemsResult> TOTPItems(std::string_view input, std::span<const Entry* const> entries) {
  // The secrets already kept, as bytes (equal bytes are equal canonical texts). Ordered as
  // text views: GCC 12 at -O3 takes the vector comparison's memcmp for an unbounded read.
  auto byBytes = [](const SecretBytes& a, const SecretBytes& b) { return AsText(a) < AsText(b); };
  std::set<SecretBytes, decltype(byBytes)> seen(byBytes);
  for (const Entry* e : entries) {
    SecretString field;
    const std::string_view totp = e->StrView("totp", field);
    if (totp.empty()) continue;
    if (auto o = vaultcrypto::ParseOTP(totp)) seen.insert(std::move(o->Secret));
  }

  const std::string_view text = text::TrimSpace(input);
  std::vector<vaultcrypto::OTP> records;
  if (startsWithFold(text, "otpauth-migration://")) {
    KS_TRY(list, vaultcrypto::ParseMigration(text));
    records = std::move(list);
    // An account without a secret would become an item that can never give a code.
    for (const vaultcrypto::OTP& o : records) {
      if (o.Secret.empty()) return Fail(vaultcrypto::ErrOTPSecret);
    }
  } else {
    KS_TRY(o, vaultcrypto::ParseOTP(text));
    records.push_back(std::move(o));
  }

  TOTPItemsResult out;
  for (vaultcrypto::OTP& o : records) {
    if (seen.contains(o.Secret)) {
      ++out.Skipped;
      continue;
    }
    out.Records.Items.push_back(totpItem(o));
    seen.insert(std::move(o.Secret));
  }
  return out;
}

}  // namespace ks::vaultclient
