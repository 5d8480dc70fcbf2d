// One-time passwords: the parameters of an otpauth:// link (OTP), their parser and canonical
// writer, the Base32 secret codecs, and the codes of RFC 4226 / RFC 6238 including the
// five-character Steam variant. Everything here is pure: the caller supplies the time.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"

namespace ks::vaultcrypto {

// "otpauth 連結格式錯誤": the link does not parse as a URI.
extern const Error ErrOTPLink;
// "驗證碼金鑰不是有效的 Base32": secret text empty, undecodable or decoding to no bytes.
extern const Error ErrOTPSecret;
// "計數型驗證碼（HOTP）不支援": codes are only produced for time-based secrets.
extern const Error ErrHOTPUnsupported;

// The Steam code alphabet; index 0 is "2", index 25 is "Y".
inline constexpr std::string_view kSteamAlphabet = "23456789BCDFGHJKMNPQRTVWXY";

using Clock = std::chrono::system_clock;

// The parameters of one one-time-password secret. Records from ParseOTP hold: Type "totp" or
// "hotp"; Algorithm "SHA1", "SHA256" or "SHA512"; a non-empty Secret; Period 1..300; Digits
// 6, 7 or 8, or 5 when Steam is set. Records built elsewhere (migration payloads) may not, so
// code generation reads a Period below 1 as 30 and Digits below 1 as 6.
// JSON names, where a record is serialised: type, issuer, account, algorithm, digits, period,
// counter, steam; the secret is never serialised.
struct OTP {
  std::string Type = "totp";  // "totp" or "hotp", lower case
  std::string Issuer;
  std::string Account;
  SecretBytes Secret;  // the shared HMAC key, raw bytes
  std::string Algorithm = "SHA1";
  int64_t Digits = 6;
  int64_t Period = 30;  // seconds
  uint64_t Counter = 0;
  bool Steam = false;  // five characters of kSteamAlphabet

  bool operator==(const OTP&) const = default;

  // The canonical otpauth:// link of the record: label "Issuer:Account" (or Account alone)
  // escaped as a path segment, query keys in byte order, secret always present, defaults left
  // out. Never fails.
  std::string URI() const;

  // The code at time t (RFC 6238, T0 = 0). Fails with ErrHOTPUnsupported for "hotp" records
  // and with "不支援的演算法 %s" for an unknown Algorithm. Only whole seconds count; the
  // seconds form also reaches times past the year 2262, which a Clock::time_point cannot hold.
  Result<std::string> Code(Clock::time_point t) const;
  Result<std::string> Code(std::chrono::sys_seconds t) const;
  // The code for one counter value (RFC 4226 HMAC and dynamic truncation).
  Result<std::string> codeAt(uint64_t counter) const;

  // The time step in seconds: Period, or 30 when Period is below 1.
  int64_t StepSeconds() const;
  // Seconds left in the step that contains t: from StepSeconds() down to 1.
  int64_t SecondsLeft(Clock::time_point t) const;
  int64_t SecondsLeft(std::chrono::sys_seconds t) const;
};

// Reads user input or a stored `totp` field: an otpauth://totp/… or otpauth://hotp/… link
// (scheme and host in any letter case), or a bare Base32 secret. Errors, in the order they
// are checked: ErrOTPLink, "不支援的驗證碼類型 %q", ErrOTPSecret, "不支援的演算法 %s".
// Out-of-range digits, period and counter values are ignored, not errors.
Result<OTP> ParseOTP(std::string_view text);

// Normalises and decodes secret text: spaces, tabs, "-" and "=" removed, upper-cased,
// unpadded Base32 with line breaks skipped. Fails with ErrOTPSecret.
Result<SecretBytes> DecodeSecret(std::string_view text);

// Canonical secret text: upper-case Base32 without padding ("" for no bytes). It is also the
// identity of a secret when items are compared for duplicates.
SecretString EncodeSecret(std::span<const uint8_t> secret);

// --- Pieces of the `totp` command and of the code fields of an item. ---

// The parameters of an item whose `totp` field holds totpField: fails with
// "「<title>」沒有設定驗證碼" (title escaped for the terminal) when the field is empty,
// otherwise as ParseOTP.
Result<OTP> ItemOTP(std::string_view totpField, std::string_view title);
// The item's current code at time now: ItemOTP, then Code. Errors pass through unchanged.
Result<std::string> ItemCode(std::string_view totpField, std::string_view title,
                             Clock::time_point now);

// One frame of `totp --watch`, written without a line feed:
// "\r<title>  <code>  剩 <secondsLeft right-aligned in two columns> 秒 ". Non-printable
// characters of the title are escaped so a hostile title cannot drive the terminal.
std::string WatchLine(std::string_view title, std::string_view code, int64_t secondsLeft);

}  // namespace ks::vaultcrypto
