// Reading one private key text for the agent.
#include <openssl/bio.h>
#include <openssl/pem.h>

#include <cstring>

#include "vaultclient/agent_keys.h"

namespace ks::vaultclient::agent {

namespace {

const Error kNeedsPassphrase("private key is encrypted and no passphrase was given");

struct PassCtx {
  std::string_view pass;
  bool asked = false;
};

// Sets asked before any check, so ReadKey can tell an encrypted key from unreadable text. A
// passphrase longer than OpenSSL's buffer is refused with -1 rather than cut short; no terminator
// is written, since the returned length counts.
int pemPassword(char* buf, int size, int, void* u) {
  auto* ctx = static_cast<PassCtx*>(u);
  ctx->asked = true;
  if (ctx->pass.empty() || ctx->pass.size() > static_cast<size_t>(size)) return -1;
  std::memcpy(buf, ctx->pass.data(), ctx->pass.size());
  return static_cast<int>(ctx->pass.size());
}

}  // namespace

bool IsNeedsPassphrase(const Error& e) { return e.Is(kNeedsPassphrase); }

Result<Key> ReadKey(std::string_view privateKey, std::string_view passphrase) {
  BIO* bio = BIO_new_mem_buf(privateKey.data(), static_cast<int>(privateKey.size()));
  if (bio == nullptr) return Fail("out of memory");
  PassCtx ctx{passphrase};
  EVP_PKEY* raw = PEM_read_bio_PrivateKey(bio, nullptr, pemPassword, &ctx);
  BIO_free(bio);
  if (raw == nullptr) {
    // A wrong passphrase also sets asked, but falls through to the general error below.
    if (ctx.asked && passphrase.empty()) return Fail(kNeedsPassphrase);
    return Fail("ssh: cannot read the key");
  }
  Key k;
  k.Private.reset(raw);
  // Runs after k has taken raw, so an early return here still frees the key.
  KS_TRY(blob, PublicBlob(raw, k.Type));
  k.Blob = std::move(blob);
  return k;
}

}  // namespace ks::vaultclient::agent
