// Unicode text helpers (on utf8proc) and the quoting used in messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/secret.h"

namespace ks::text {

// True for the characters with the Unicode White_Space property, the ones trimming removes.
bool IsSpace(char32_t c);

// Removes Unicode white space (White_Space property) at both ends.
std::string_view TrimSpace(std::string_view s);
// Unicode lower-casing, character by character (simple mapping); invalid bytes kept.
std::string ToLower(std::string_view s);
// The lower-cased form of the character of s at i, as ToLower writes it: ASCII characters
// and the code points that lower-case to one are returned as the code point, any other
// character as kNotASCII; lowered (when not null) gets the UTF-8 bytes ToLower writes for it
// (the byte itself for an invalid one). Advances i past the character.
inline constexpr char32_t kNotASCII = 0x80;
char32_t LowerAt(std::string_view s, size_t& i, std::string* lowered = nullptr);
// ToLower(s) == lower, without making ToLower(s): stops at the first difference.
bool LowersTo(std::string_view s, std::string_view lower);
// Case-insensitive equality under simple Unicode case folding (ß does not equal ss).
bool EqualFold(std::string_view a, std::string_view b);
// Normalization form NFKC; invalid UTF-8 is first repaired to U+FFFD.
std::string NFKC(std::string_view s);
// The same for a password: the result and every working copy live in wiped memory.
// Text too long for utf8proc to index is only made valid, as by NFKC.
SecretString NFKCSecret(std::string_view s);
// Number of code points; each invalid byte counts as one.
size_t RuneCount(std::string_view s);
// True when s is valid UTF-8.
bool ValidUTF8(std::string_view s);
// s with each run of invalid bytes (DecodeAt's invalid units) replaced by one U+FFFD: the
// repair a password goes through before NFKC, so it stays as the other clients make it.
// (The JSON reader replaces each invalid unit on its own.)
std::string ToValidUTF8(std::string_view s);
// True for a letter, mark, number, punctuation, symbol or the ASCII space (the printable set
// of %q); false for controls, format characters (U+202E …), separators other than U+0020,
// unassigned and private-use code points.
bool IsPrint(char32_t c);

// %q: s in double quotes with backslash escapes for ", \ and every non-printable character
// (\a \b \f \n \r \t \v, \xNN for other bytes below 0x80 and invalid bytes, \uXXXX, \UXXXXXXXX);
// printable non-ASCII characters stay as they are.
std::string Quote(std::string_view s);

// The house rule for text from other people shown to a person: every non-printable character
// written as %q would write it (\n, \t, \x1b, \u202e, \xff …) and everything else, quotes and
// backslashes included, left as it is. No surrounding quotes.
std::string Escape(std::string_view s);

// One code point read from UTF-8 text. The reading is strict (shortest form only, no
// surrogates, nothing above U+10FFFF); a byte that starts no well-formed sequence reads as
// U+FFFD of width 1 with valid false, so each such byte is one unit to every caller.
struct Decoded {
  char32_t rune;  // U+FFFD when !valid
  size_t width;   // 1 when !valid
  bool valid;
};
// The code point that starts at s[i]; i must be below s.size().
Decoded DecodeAt(std::string_view s, size_t i);

// Decodes one code point at s[i]; returns it and advances i. Invalid bytes give 0xFFFD and
// advance by one; at or past the end it gives 0xFFFD and leaves i at s.size().
char32_t DecodeRune(std::string_view s, size_t& i);
// Appends the UTF-8 encoding of c (U+FFFD for a surrogate or a value above U+10FFFF).
void AppendRune(std::string& out, char32_t c);
void AppendRune(WipeString& out, char32_t c);

}  // namespace ks::text
