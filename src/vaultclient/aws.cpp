// AWS credential_process output.
#include "vaultclient/aws.h"

#include "base/json.h"
#include "base/strings.h"
#include "base/text.h"

namespace ks::vaultclient {

Result<std::string> CredentialProcess(const Entry& entry) {
  std::string keyID = entry.Str("access_key_id");
  std::string secret = entry.Str("secret_access_key");
  if (keyID.empty() || secret.empty()) {
    return Fail(Cat("「", text::Escape(entry.Title()), "」沒有 Access Key ID 或 Secret Access Key"));
  }
  std::string token = entry.Str("session_token");

  // Keys in ascending byte order, as the readers of this document are used to seeing them.
  std::string out;
  json::Writer w(out, /*indent=*/false);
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
