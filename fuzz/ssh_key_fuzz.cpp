// Fuzzes the SSH private-key reader: any text fails cleanly or gives a public key whose wire
// form starts with its type name, and the whole key for a text that has a public half. The
// first byte chooses whether a passphrase is given, so encrypted keys reach the decryption.
// Encrypted OpenSSH keys asking for more than kFuzzRounds bcrypt rounds are skipped here (the
// reader itself allows up to kMaxKeyRounds), and so are encrypted PKCS#8 keys asking for more
// than a few thousand iterations: each round is a fixed cost that teaches the fuzzer nothing,
// and at the reader's caps it would spend its time stretching passphrases.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/codec.h"
#include "base/text.h"
#include "vaultclient/pkcs8_kdf.h"
#include "vaultclient/ssh.h"
#include "vaultclient/sshkeys.h"

namespace {

constexpr uint32_t kFuzzRounds = 2;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The bcrypt rounds an OpenSSH key text asks for, found the way the reader finds its header
// (0 when the text is no such key or its header does not get that far).
uint32_t bcryptRounds(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
  text = ks::text::TrimSpace(text);
  if (!text.starts_with(kBegin)) return 0;
  text.remove_prefix(kBegin.size());
  const size_t end = text.find(kEnd);
  if (end == std::string_view::npos) return 0;
  ks::Result<ks::SecretBytes> raw = ks::codec::B64DecodeSecret(text.substr(0, end));
  if (!raw) return 0;
  const ks::SecretBytes& d = *raw;
  size_t pos = 15;  // "openssh-key-v1\0"
  const auto u32 = [&](uint32_t& v) {
    if (pos > d.size() || 4 > d.size() - pos) return false;
    v = (uint32_t{d[pos]} << 24) | (uint32_t{d[pos + 1]} << 16) | (uint32_t{d[pos + 2]} << 8) |
        d[pos + 3];
    pos += 4;
    return true;
  };
  const auto skip = [&]() {
    uint32_t n = 0;
    if (!u32(n) || n > d.size() - pos) return false;
    pos += n;
    return true;
  };
  // cipher, kdf, then the KDF options: length, salt, rounds.
  uint32_t optionsLen = 0, rounds = 0;
  if (!skip() || !skip() || !u32(optionsLen) || !skip() || !u32(rounds)) return 0;
  return rounds;
}

// Whether an encrypted PKCS#8 block of the text asks for more stretching than a fuzz run
// should spend (the reader itself allows up to its bounds).
bool costlyPKCS8(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ENCRYPTED PRIVATE KEY-----";
  const size_t begin = text.find(kBegin);
  if (begin == std::string_view::npos) return false;
  text.remove_prefix(begin + kBegin.size());
  std::string b64;
  for (char c : text.substr(0, text.find("-----"))) {
    if (c != '\n' && c != '\r' && c != ' ') b64.push_back(c);
  }
  ks::Result<ks::Bytes> der = ks::codec::B64Decode(b64);
  if (!der) return false;
  ks::Result<ks::vaultclient::KeyKDF> k = ks::vaultclient::ReadKeyKDF(*der);
  if (!k) return false;
  if (k->kind == ks::vaultclient::KeyKDF::Kind::Scrypt) return k->n > 16384 || k->r > 8 || k->p > 1;
  return k->iterations > 4096;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ks::vaultclient;
  if (size < 1 || size > 64 * 1024) return 0;
  const std::string_view passphrase = (data[0] & 1) != 0 ? "correct horse" : "";
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (bcryptRounds(input) > kFuzzRounds || costlyPKCS8(input)) return 0;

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
