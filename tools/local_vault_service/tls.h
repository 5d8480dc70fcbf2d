// A throw-away certificate authority and a server certificate signed by it, made in
// process, so that the service can speak HTTPS to clients that trust only that CA.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ks::lvs {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

struct TestCertificates {
  std::unique_ptr<X509, X509Free> serverCert;
  std::unique_ptr<EVP_PKEY, PKeyFree> serverKey;
  std::string caPEM;  // the CA certificate, for the clients' trust store
};

// A P-256 CA and a server certificate for 127.0.0.1, ::1 and localhost (and `extraIP` when
// it is another IP address), valid from an hour ago for 30 days. With `onlyName`, the server
// certificate names that host alone instead.
Result<TestCertificates> MakeTestCertificates(std::string_view extraIP,
                                              std::string_view onlyName = {});

}  // namespace ks::lvs
