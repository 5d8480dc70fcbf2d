// Google Authenticator transfer links: an otpauth-migration:// link whose `data` parameter
// holds, in Base64, a protocol-buffers message with one parameters block per account. Read
// by a wire-format reader of our own that checks every length against what is left before it
// reads, and that costs time and memory in proportion to the link's length.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/error.h"
#include "vaultcrypto/otp.h"

namespace ks::vaultcrypto {

// "不是 Google Authenticator 轉移碼": not a URI, or a scheme other than otpauth-migration.
extern const Error ErrNotMigration;
// "轉移碼資料損毀": `data` is not Base64, or the wire format is broken at any level.
extern const Error ErrMigrationCorrupt;
// "不支援 MD5 驗證碼": an account uses an algorithm value other than 0 to 3.
extern const Error ErrMigrationMD5;

// The accounts of a transfer link in the order of the payload. Any failure rejects the whole
// link. A link without data gives no accounts and no error. Each record starts from the
// defaults (totp, SHA1, 6 digits, 30 seconds); the format carries no period and no Steam
// flag. A block without a secret gives a record with an empty Secret: callers that make
// items of the records refuse it.
Result<std::vector<OTP>> ParseMigration(std::string_view link);

// One parameters block: 1 secret, 2 name, 3 issuer, 4 algorithm (0/1 SHA1, 2 SHA256,
// 3 SHA512, else ErrMigrationMD5), 5 digits (2 means 8, else 6), 6 type (1 hotp, else totp),
// 7 counter; a later field overwrites an earlier one; wire types of known fields are not
// checked (a varint gives empty text, bytes give the value 0). A name that begins with the
// issuer and ":" loses that prefix and the white space around what is left.
Result<OTP> parseOtpParameters(std::span<const uint8_t> bytes);

// Called for each varint field (bytes empty) and each length-delimited field (value 0, bytes
// the field's contents inside the message walked) of one message.
using FieldVisitor = std::function<Status(uint64_t field, int wireType, uint64_t value,
                                          std::span<const uint8_t> bytes)>;

// Walks the top-level fields of one message in order. Keys and varint values have at most
// ten bytes (the tenth 0 or 1); fixed-width fields (wire types 1 and 5) are skipped without a
// call; wire types 3, 4, 6 and 7, a varint or field running past the end, and a length
// greater than what is left give ErrMigrationCorrupt. A visitor error ends the walk and is
// returned unchanged.
Status eachField(std::span<const uint8_t> bytes, const FieldVisitor& visit);

}  // namespace ks::vaultcrypto
