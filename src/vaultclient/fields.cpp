// Field extraction and ks:// references.
#include "vaultclient/fields.h"

#include "base/codec.h"
#include "base/strings.h"
#include "base/text.h"
#include "vaultcrypto/otp.h"

namespace ks::vaultclient {

namespace {

constexpr std::string_view kScheme = "ks://";

// The field read when none is named: the type's primary field, except that an SSH host that
// logs in by password rather than by key gives its password.
std::string defaultField(const Entry& entry) {
  const std::string type = entry.Type();
  SecretString scratch;
  // Each view is tested before the next call gets scratch, because a view may point into it. A
  // host with both a private key and a password falls through to the primary field.
  if (type == "ssh" && entry.StrView("private_key", scratch).empty() &&
      !entry.StrView("password", scratch).empty()) {
    return "password";
  }
  return std::string(PrimaryField(type));
}

// The non-empty text elements of the record's urls list.
std::vector<std::string_view> urlList(const Entry& entry) {
  std::vector<std::string_view> out;
  for (json::Ref u : entry.Item().Find("urls").Each()) {
    if (u.IsString() && !u.AsString().empty()) out.push_back(u.AsString());
  }
  return out;
}

// The value of the first custom field labelled name (any letter case), or empty text.
std::string_view customField(const Entry& entry, std::string_view name) {
  for (json::Ref f : entry.Item().Find("custom").Each()) {
    if (!f.IsObject()) continue;
    // A label of another kind reads as empty text, as does a value of another kind.
    if (!text::EqualFold(f.Find("label").AsString(), name)) continue;
    return f.Find("value").AsString();
  }
  return {};
}

}  // namespace

Result<SecretString> Field(const Entry& entry, std::string_view name,
                           std::chrono::system_clock::time_point now) {
  std::string field(text::TrimSpace(name));
  if (field.empty()) field = defaultField(entry);

  // Only the reserved names are compared in lower case; field keeps its spelling for the lookups
  // at the end. " Password " becomes "Password", finds no record key "password", and can then
  // match only a custom label.
  const std::string lower = text::ToLower(field);
  SecretString value;
  if (lower == "id") {
    value = entry.ID;
  } else if (lower == "otp" || lower == "code" || lower == "totp") {
    const SecretString params = entry.Str("totp");
    if (params.empty()) return Fail(Cat("「", text::Escape(entry.Title()), "」沒有設定驗證碼"));
    KS_TRY(otp, vaultcrypto::ParseOTP(params));
    KS_TRY(code, otp.Code(now));
    value = code;
    // value holds its own copy by now, so the plain buffer is overwritten over its whole capacity,
    // not just the length in use.
    WipeMemory(code.data(), code.capacity());
  } else if (lower == "url") {
    const std::vector<std::string_view> urls = urlList(entry);
    if (urls.empty()) {
      value = entry.Str("panel_url");
    } else {
      value = urls.front();
    }
  } else if (lower == "urls") {
    for (std::string_view u : urlList(entry)) {
      // urlList drops empty texts, so value is empty only before the first address: "a" and "b"
      // give "a", a line feed and "b", with none at the end.
      if (!value.empty()) value += '\n';
      value += u;
    }
  } else if (lower == "user") {
    value = entry.Str("username");
  } else if (lower == "vault") {
    if (entry.Vault != nullptr) value = entry.Vault->Name;
  } else if (lower == "otpauth") {
    // This gives the stored parameters themselves, whereas "otp", "code" and "totp" compute a code
    // from them.
    value = entry.Str("totp");
  } else {
    // Record keys are matched exactly; custom labels in any letter case.
    value = entry.Str(field);
    if (value.empty()) value = customField(entry, field);
  }
  // One check serves every branch, so a stored empty value, an entry without a vault and an
  // unknown name all give the same error.
  if (value.empty()) {
    return Fail(Cat("「", text::Escape(entry.Title()), "」沒有 ", text::Escape(field), " 欄位"));
  }
  return value;
}

Result<Ref> ParseRef(std::string_view reference) {
  const std::string_view ref = text::TrimSpace(reference);
  if (!ref.starts_with(kScheme))
    return Fail(Cat("參照必須是 ks://保險箱/項目/欄位：", text::Quote(ref)));
  const std::vector<std::string_view> parts = Split(ref.substr(kScheme.size()), "/");
  if (parts.size() != 3 || parts[0].empty() || parts[1].empty() || parts[2].empty()) {
    return Fail(Cat("參照必須是 ks://保險箱/項目/欄位：", text::Quote(ref)));
  }
  std::string decoded[3];
  for (size_t i = 0; i < 3; ++i) {
    auto d = codec::PathUnescape(parts[i]);
    if (!d) return Fail(Cat("參照跳脫字元錯誤：", text::Quote(ref)));
    decoded[i] = std::move(*d);
  }
  return Ref{std::move(decoded[0]), std::move(decoded[1]), std::move(decoded[2])};
}

}  // namespace ks::vaultclient
