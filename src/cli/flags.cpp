// The flag parser: the syntax, messages and help layout that every command shares.
#include "cli/flags.h"

#include <limits>
#include <utility>

#include "base/strings.h"
#include "base/text.h"
#include "cli/commands.h"
#include "cli/context.h"

namespace ks::cli {

// parseFlags recognises this error with Is and passes it on unchanged, while other flag errors
// become status 2.
const Error ErrHelp("flag: help requested");

namespace {

enum class NumError { None, Syntax, Range };

// Whether the underscores of a number (sign already removed) stand only between digits or
// between a base prefix and a digit.
bool underscoresOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'b' || p == 'o' || p == 'x') {
      i = 2;
      saw = '0';
      hex = p == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    char lc = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hex && lc >= 'a' && lc <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// An unsigned number with its base taken from its prefix: 0b / 0o / 0x, a leading 0 for
// octal, decimal otherwise; underscores may separate digits.
NumError parseUnsignedBase0(std::string_view s, uint64_t& out) {
  out = 0;
  if (s.empty()) return NumError::Syntax;
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    // A prefix counts only with something after it. A bare 0x falls to the octal branch, where x
    // is rejected as a digit; a bare 0 leaves no digits to read and gives 0.
    char p = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : '\0';
    if (p == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (p == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (p == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // For base 10 this is 1844674407370955162: one less times 10 is 18446744073709551610, which
  // still fits in 64 bits.
  const uint64_t cutoff = max / base + 1;  // the smallest n for which n * base overflows
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    unsigned d = 0;
    char lc = static_cast<char>(c | 0x20);
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lc >= 'a' && lc <= 'z') {
      d = static_cast<unsigned>(lc - 'a') + 10;
    } else {
      return NumError::Syntax;
    }
    // Letters count from 10 up to 35, so this one test rejects the 8 in 08, an a in a decimal
    // number and a g in a hexadecimal one.
    if (d >= base) return NumError::Syntax;
    if (n >= cutoff) {
      out = max;
      return NumError::Range;
    }
    n *= base;
    uint64_t n1 = n + d;
    // The product fitted but adding the digit can still wrap. With 18446744073709551610 a final 5
    // gives the maximum, while a 6 wraps to 0 and is caught here.
    if (n1 < n) {
      out = max;
      return NumError::Range;
    }
    n = n1;
  }
  // The loop skips underscores wherever they stand, so their placement is checked here, on the
  // text with its prefix, because 0x_1 is legal only by virtue of the prefix.
  if (underscores && !underscoresOK(whole)) return NumError::Syntax;
  out = n;
  return NumError::None;
}

// A signed 64-bit integer flag value: an optional sign, then the forms of parseUnsignedBase0.
NumError parseIntBase0(std::string_view s, int64_t& out) {
  out = 0;
  if (s.empty()) return NumError::Syntax;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  uint64_t u = 0;
  NumError e = parseUnsignedBase0(s, u);
  if (e == NumError::Syntax) return e;
  // The magnitude limit differs by sign: 9223372036854775808 is out of range when positive but is
  // the lowest int64_t when negative, hence >= in one test and > in the other.
  const uint64_t limit = uint64_t{1} << 63;
  if (!neg && (e == NumError::Range || u >= limit)) return NumError::Range;
  if (neg && (e == NumError::Range || u > limit)) return NumError::Range;
  // Negating while still unsigned avoids signed overflow for the lowest value: 0 - 2^63 is 2^63
  // again, which converts to the minimum int64_t.
  out = neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
  return NumError::None;
}

const char* numErrorText(NumError e) {
  return e == NumError::Range ? "value out of range" : "parse error";
}

// Accepts just these spellings, so tRUE or yes is refused. On refusal out is left as it was.
bool parseBool(std::string_view s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    out = false;
    return true;
  }
  return false;
}

}  // namespace

FlagSet::FlagSet(std::string name, std::string synopsis, Sink err)
    : name_(std::move(name)), synopsis_(std::move(synopsis)), err_(std::move(err)) {}

FlagSet::Flag& FlagSet::define(std::string_view name, Kind kind, std::string help) {
  // Handlers hold references into this entry. Map nodes stay put when further flags are added,
  // which a vector of flags would not guarantee. Defining a name again resets the same entry, so
  // earlier references would then see the new flag's value.
  Flag& f = flags_[std::string(name)];
  f = Flag{};
  f.kind = kind;
  f.help = std::move(help);
  return f;
}

std::string& FlagSet::String(std::string_view name, std::string def, std::string help) {
  Flag& f = define(name, Kind::Text, std::move(help));
  if (!def.empty()) f.defaultText = text::Quote(def);
  f.text = std::move(def);
  return f.text;
}

bool& FlagSet::Bool(std::string_view name, bool def, std::string help) {
  Flag& f = define(name, Kind::Boolean, std::move(help));
  if (def) f.defaultText = "true";
  f.boolean = def;
  return f.boolean;
}

int64_t& FlagSet::Int(std::string_view name, int64_t def, std::string help) {
  Flag& f = define(name, Kind::Integer, std::move(help));
  if (def != 0) f.defaultText = Cat(def);
  f.integer = def;
  return f.integer;
}

void FlagSet::SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }

void FlagSet::Usage() const {
  if (usage_) {
    usage_();
    return;
  }
  err_(Cat("用法：kestrova ", synopsis_, "\n"));
  PrintDefaults();
}

void FlagSet::PrintDefaults() const {
  std::string out;
  for (const auto& [name, f] : flags_) {
    std::string line = Cat("  -", name);
    if (f.kind == Kind::Text) line += " string";
    if (f.kind == Kind::Integer) line += " int";
    // One-letter boolean flags keep their help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : f.help) {
      if (c == '\n') {
        line += "\n    \t";
      } else {
        line.push_back(c);
      }
    }
    if (!f.defaultText.empty()) line += Cat(" (default ", f.defaultText, ")");
    line += "\n";
    out += line;
  }
  err_(out);
}

bool FlagSet::Given(std::string_view name) const {
  auto it = flags_.find(name);
  return it != flags_.end() && it->second.given;
}

// Prints at once, message first and help after it, then returns the same message without the
// newline so that the caller can wrap it in an exit status.
Error FlagSet::failf(std::string msg) const {
  err_(Cat(msg, "\n"));
  Usage();
  return Error(std::move(msg));
}

Result<bool> FlagSet::parseOne() {
  if (rest_.empty()) return false;
  const std::string s = rest_.front();
  // The argument stays at the front of rest_, so Args() begins with the positional that stopped
  // the pass.
  if (s.size() < 2 || s[0] != '-') return false;
  size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {  // "--" ends the flags
      rest_.erase(rest_.begin());
      return false;
    }
  }
  std::string name = s.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=')
    return Fail(failf(Cat("bad flag syntax: ", s)));

  // The flag leaves rest_ before its value is looked for, so the front of rest_ is now the
  // candidate value.
  rest_.erase(rest_.begin());
  bool hasValue = false;
  std::string value;
  // Only the first = splits, so -name=a=b gives the value a=b, and -name= gives an empty value
  // that still counts as given. The value is copied out before name is cut short.
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
    hasValue = true;
  }

  auto it = flags_.find(name);
  if (it == flags_.end()) {
    // Reached only when the command has not defined the name itself, so a flag set may use h or
    // help for a flag of its own.
    if (name == "help" || name == "h") {
      Usage();
      return Fail(ErrHelp);
    }
    return Fail(failf(Cat("flag provided but not defined: -", name)));
  }
  Flag& f = it->second;
  if (f.kind == Kind::Boolean) {
    if (!hasValue) {
      f.boolean = true;
    } else if (!parseBool(value, f.boolean)) {
      return Fail(failf(
          Cat("invalid boolean value ", text::Quote(value), " for -", name, ": parse error")));
    }
  } else {
    // The next argument is taken whatever it looks like: -n -5 sets n to -5, and a text flag
    // followed by -x takes -x as its text.
    if (!hasValue && !rest_.empty()) {
      value = rest_.front();
      rest_.erase(rest_.begin());
      hasValue = true;
    }
    if (!hasValue) return Fail(failf(Cat("flag needs an argument: -", name)));
    if (f.kind == Kind::Text) {
      f.text = value;
    } else {
      // Parsed into a local so that a rejected value leaves the flag's current value in place.
      int64_t v = 0;
      NumError e = parseIntBase0(value, v);
      if (e != NumError::None) {
        return Fail(failf(
            Cat("invalid value ", text::Quote(value), " for flag -", name, ": ", numErrorText(e))));
      }
      f.integer = v;
    }
  }
  f.given = true;
  return true;
}

Status FlagSet::Parse(const std::vector<std::string>& args) {
  // Only the argument list is replaced. Flag values and their given marks carry over from earlier
  // passes, which parseFlags depends on; a repeated flag keeps its last value.
  rest_ = args;
  while (true) {
    KS_TRY(seen, parseOne());
    if (!seen) return Ok();
  }
}

FlagSet newFlags(const Context& ctx) {
  return FlagSet(std::string(ctx.command.name), std::string(ctx.command.synopsis), ctx.io.err);
}

FlagSet newFlags(std::string name, std::string synopsis, Sink err) {
  return FlagSet(std::move(name), std::move(synopsis), std::move(err));
}

// With a boolean flag x, the arguments a -x b take three passes: the first stops at a, the second
// sets x and stops at b, the third finds nothing left. The result is a, b.
Result<std::vector<std::string>> parseFlags(FlagSet& flags, const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  std::vector<std::string> remaining = args;
  while (true) {
    if (Status st = flags.Parse(remaining); !st) {
      // Kept as ErrHelp so that reportError ends with status 0 instead of 2.
      if (st.error().Is(ErrHelp)) return Fail(st.error());
      return Fail(fail(2, st.error().Text()));
    }
    const std::vector<std::string>& left = flags.Args();
    if (left.empty()) return positional;
    positional.push_back(left.front());
    // Copied out of the flag set because the next Parse overwrites the list that left refers to.
    remaining.assign(left.begin() + 1, left.end());
  }
}

// The cut is made before any flag is read, so a -- is never taken as a flag's value. It stays at
// the head of the tail, letting a handler tell a -- b from a b.
Result<std::vector<std::string>> parse(FlagSet& flags, const std::vector<std::string>& args) {
  std::vector<std::string> head = args;
  std::vector<std::string> tail;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      head.assign(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
      tail.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
  }
  KS_TRY(positional, parseFlags(flags, head));
  positional.insert(positional.end(), tail.begin(), tail.end());
  return positional;
}

}  // namespace ks::cli
