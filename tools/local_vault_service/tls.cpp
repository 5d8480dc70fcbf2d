// Certificate making with OpenSSL's EVP and X509 interfaces.
#include "tls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <string>

#include "base/strings.h"

namespace ks::lvs {

namespace {

using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

constexpr long kValidBefore = 3600;          // backdated by an hour against clock skew
constexpr long kValidFor = 30L * 24 * 3600;  // thirty days

// Takes the oldest code from OpenSSL's per-thread error queue and clears the rest, so a later
// failure can't report a leftover from this one. With an empty queue the text is just `what`
// followed by ": failed".
Error sslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  char buf[256] = {0};
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return Error(Cat(what, ": ", code != 0 ? std::string_view(buf) : "failed"));
}

Result<PKeyPtr> newKey() {
  PKeyPtr k(EVP_EC_gen("P-256"));
  if (!k) return Fail(sslError("key generation"));
  return k;
}

// `value` is in OpenSSL's extension config syntax. The context carries both certificates because
// the key identifier extensions are worked out from them, not from the text alone.
bool addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, -1 meaning at the end, so `ext` is still ours and is freed whether
  // or not the add succeeded.
  int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  return ok == 1;
}

// A certificate for `key` named `cn`, signed by issuerKey; a self-signed one when issuer is
// null.
Result<X509Ptr> makeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, bool ca,
                         const std::string& san) {
  X509Ptr cert(X509_new());
  if (!cert) return Fail(sslError("X509_new"));
  // Versions count from zero, so 2 means X.509 v3, the version that allows the extensions added
  // below.
  X509_set_version(cert.get(), 2);
  // A random positive 127-bit serial, so every run's certificates differ.
  BIGNUM* bn = BN_new();
  ASN1_INTEGER* serial = nullptr;
  if (bn != nullptr && BN_rand(bn, 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1) {
    // This writes into the certificate's own serial field and returns that same pointer, so
    // `serial` must not be freed; null means failure.
    serial = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  }
  BN_free(bn);
  if (serial == nullptr) return Fail(sslError("serial number"));
  if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kValidBefore) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidFor) == nullptr) {
    return Fail(sslError("validity"));
  }
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("local-vault-service"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // When self-signing, the certificate is its own signer, so its subject must be filled in before
  // the issuer name is copied from it.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1 ||
      X509_set_pubkey(cert.get(), key) != 1) {
    return Fail(sslError("certificate fields"));
  }
  // Order matters: "hash" digests the public key set above, and "keyid:always" copies the signer's
  // subject key identifier, which in a self-signed certificate is the one just added.
  bool ok = addExt(cert.get(), signer, NID_subject_key_identifier, "hash") &&
            addExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (ca) {
    ok = ok && addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         addExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         addExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
         addExt(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         addExt(cert.get(), signer, NID_subject_alt_name, san.c_str());
  }
  if (!ok) return Fail(sslError("certificate extensions"));
  // Signing comes last because the signature covers every field and extension. X509_sign returns
  // the signature's length, hence the test against zero.
  if (X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) <= 0) {
    return Fail(sslError("signing"));
  }
  return cert;
}

bool isIP(std::string_view s) {
  // inet_pton needs a terminated string, which a string_view doesn't promise. The 16 bytes of
  // `buf` fit an IPv6 address, the larger of the two.
  std::string text(s);
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

}  // namespace

Result<TestCertificates> MakeTestCertificates(std::string_view extraIP, std::string_view onlyName) {
  // The CA key lives only in this function and is freed on return, so nothing else can be signed
  // by this CA afterwards.
  KS_TRY(caKey, newKey());
  KS_TRY(ca, makeCert(caKey.get(), "kestrova local test CA", nullptr, nullptr, true, ""));
  KS_TRY(serverKey, newKey());
  std::string san = "IP:127.0.0.1,IP:::1,DNS:localhost";
  if (!extraIP.empty() && extraIP != "127.0.0.1" && extraIP != "::1" && isIP(extraIP)) {
    san += Cat(",IP:", extraIP);
  }
  // Replaces the whole list, `extraIP` included: "vault" gives just "DNS:vault", and the common
  // name below follows suit.
  if (!onlyName.empty()) san = Cat(isIP(onlyName) ? "IP:" : "DNS:", onlyName);
  const std::string cn = onlyName.empty() ? "127.0.0.1" : std::string(onlyName);
  KS_TRY(server, makeCert(serverKey.get(), cn.c_str(), ca.get(), caKey.get(), false, san));

  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return Fail(sslError("BIO_new"));
  std::string pem;
  if (PEM_write_bio_X509(bio, ca.get()) == 1) {
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so the bytes must be copied before BIO_free.
    long n = BIO_get_mem_data(bio, &data);
    if (n > 0) pem.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  // An empty `pem` stands for a failed write or no data, checked here so that the BIO is already
  // freed on the error path.
  if (pem.empty()) return Fail(sslError("PEM encoding"));

  TestCertificates out;
  out.serverCert = std::move(server);
  out.serverKey = std::move(serverKey);
  out.caPEM = std::move(pem);
  return out;
}

}  // namespace ks::lvs
