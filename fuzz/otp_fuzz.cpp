// Fuzzes the otpauth:// reader: any input either fails cleanly or gives a record that holds
// the reader's invariants, whose canonical link reads back to the same record, and whose
// code can be computed.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vaultcrypto/otp.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ks::vaultcrypto;
  std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto secret = DecodeSecret(input)) {
    check(!secret->empty());
    auto again = DecodeSecret(EncodeSecret(*secret));
    check(again.has_value() && *again == *secret);
  }

  auto parsed = ParseOTP(input);
  if (!parsed) return 0;
  const OTP& o = *parsed;
  check(o.Type == "totp" || o.Type == "hotp");
  check(o.Algorithm == "SHA1" || o.Algorithm == "SHA256" || o.Algorithm == "SHA512");
  check(!o.Secret.empty());
  check(o.Period >= 1 && o.Period <= 300);
  check(o.Steam ? o.Digits == 5 : (o.Digits >= 6 && o.Digits <= 8));

  // The canonical link reads back to the same record, except for a counter of a time-based
  // secret (not written) and labels whose colons move the issuer/account split.
  auto again = ParseOTP(o.URI());
  check(again.has_value());
  bool labelSafe = o.Issuer.find(':') == std::string::npos &&
                   (!o.Issuer.empty() || o.Account.find(':') == std::string::npos);
  if (labelSafe) {
    OTP want = o;
    if (want.Type != "hotp") want.Counter = 0;
    check(*again == want);
    check(again->URI() == o.URI());
  }

  auto code = o.Code(std::chrono::sys_seconds(std::chrono::seconds(1700000000)));
  if (o.Type == "hotp") {
    check(!code.has_value());
  } else {
    check(code.has_value() && code->size() == static_cast<size_t>(o.Digits));
  }
  return 0;
}
