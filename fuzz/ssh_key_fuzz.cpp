// Fuzzes the SSH private-key reader: any text fails cleanly or gives a public key whose wire
// form starts with its type name, and the whole key for a text that has a public half. The
// first byte chooses whether a passphrase is given, so encrypted keys reach the decryption.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vaultclient/ssh.h"
#include "vaultclient/sshkeys.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ks::vaultclient;
  if (size < 1 || size > 64 * 1024) return 0;
  const std::string_view passphrase = (data[0] & 1) != 0 ? "correct horse" : "";
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  ks::Result<SSHPublicKey> pub = ReadPublicHalf(input, passphrase);
  if (pub) {
    check(pub->Blob.size() >= 4 + pub->Type.size());
    check(std::string_view(reinterpret_cast<const char*>(pub->Blob.data() + 4), pub->Type.size()) ==
          pub->Type);
    (void)ReadPrivateKey(input, passphrase);
  } else {
    check(!pub.error().Text().empty());
  }
  ks::Result<std::string> line = PublicKeyLine(input, passphrase, "c");
  check(line.has_value() == pub.has_value());
  return 0;
}
