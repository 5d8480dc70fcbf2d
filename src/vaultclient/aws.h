// The document the AWS CLI and SDKs read from a credential_process command, made from an
// item that holds an access key.
#pragma once

#include <string>

#include "base/error.h"
#include "vaultclient/state.h"

namespace ks::vaultclient {

// The compact JSON object {"AccessKeyId":…,"SecretAccessKey":…[,"SessionToken":…],
// "Version":1} from the entry's access_key_id, secret_access_key and (when not empty)
// session_token. Either key missing: "「<title>」沒有 Access Key ID 或 Secret Access Key".
Result<SecretString> CredentialProcess(const Entry& entry);

}  // namespace ks::vaultclient
