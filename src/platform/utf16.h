// UTF-8 and UTF-16 texts converted into each other, as the boundary with a system whose calls
// take UTF-16 needs them (Windows). Pure conversions, the same on every system.
#pragma once

#include <string>
#include <string_view>

#include "base/secret.h"

namespace ks::platform {

using SecretU16String =
    std::basic_string<char16_t, std::char_traits<char16_t>, WipeAllocator<char16_t>>;

// UTF-8 to UTF-16. A byte that does not begin a valid UTF-8 sequence (a stray continuation
// byte, an overlong form, an encoded surrogate, a sequence cut short) becomes one U+FFFD.
std::u16string ToUTF16(std::string_view s);
// The same into wiped memory, for texts that hold secrets.
SecretU16String ToUTF16Secret(std::string_view s);

// UTF-16 to UTF-8. A surrogate without its partner becomes U+FFFD.
std::string FromUTF16(std::u16string_view s);
// The same into wiped memory, for texts that hold secrets.
SecretString FromUTF16Secret(std::u16string_view s);

}  // namespace ks::platform
