// AWS credential_process output.
#include "vaultclient/aws.h"

#include "base/json.h"
#include "base/strings.h"
#include "base/text.h"

namespace ks::vaultclient {

Result<SecretString> CredentialProcess(const Entry& entry) {
  const SecretString keyID = entry.Str("access_key_id");
  const SecretString secret = entry.Str("secret_access_key");
  if (keyID.empty() || secret.empty()) {
    return Fail(
        Cat("「", text::Escape(entry.Title()), "」沒有 Access Key ID 或 Secret Access Key"));
  }
  const SecretString token = entry.Str("session_token");

  // Keys in ascending byte order, as the readers of this document are used to seeing them.
  SecretString out;
  json::SecretWriter w(out, /*indent=*/false);
  w.BeginObject();
  w.Key("AccessKeyId");
  w.String(keyID);
  w.Key("SecretAccessKey");
  w.String(secret);
  if (!token.empty()) {
    w.Key("SessionToken");
    w.String(token);
  }
  w.Key("Version");
  w.Int(1);
  w.EndObject();
  return out;
}

}  // namespace ks::vaultclient
