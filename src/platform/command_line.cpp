// Command lines, program search and environment blocks of Windows child processes.
#include "platform/command_line.h"

#include <algorithm>

#include "base/strings.h"
#include "platform/winpath.h"

namespace ks::platform {

namespace {

// Changes ASCII letters alone. The bytes of a multi-byte UTF-8 sequence are all 0x80 or above and
// pass through as they are, so names that differ in the case of an accented letter stay different.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

bool endsWithFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && equalFoldASCII(s.substr(s.size() - suffix.size()), suffix);
}

std::vector<std::string_view> splitList(std::string_view list) {
  std::vector<std::string_view> out;
  for (std::string_view e : Split(list, ";")) {
    // The size check keeps a lone double quote from counting as both its opening and its closing
    // one. Emptiness is tested after the quotes are gone, so an entry of just two quotes is
    // dropped too.
    if (e.size() >= 2 && e.front() == '"' && e.back() == '"') e = e.substr(1, e.size() - 2);
    if (!e.empty()) out.push_back(e);
  }
  return out;
}

// The name part of NAME=VALUE: up to the first "=" after the first character (Windows keeps
// per-drive directories in names that begin with "=", such as "=C:").
std::string_view nameOf(std::string_view entry) {
  // "=C:=C:\work" gives "=C:", while "=C:" alone has no second "=" and gives an empty name, which
  // blockEntries drops.
  const size_t eq = entry.find('=', 1);
  return eq == std::string_view::npos ? std::string_view() : entry.substr(0, eq);
}

// Upper-cased ASCII letters, then byte order (which is code point order for UTF-8).
bool nameLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Plain char may be signed, and then bytes from 0x80 up would sort before the ASCII letters.
    const auto x = static_cast<unsigned char>(upper(a[i]));
    const auto y = static_cast<unsigned char>(upper(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Collects pointers into env, which stays unchanged throughout, and copies just the surviving
// entries at the end. With Path=a, TEMP=x, PATH=b the walk keeps PATH=b and TEMP=x and skips
// Path=a as already seen; sorting then puts PATH before TEMP.
template <class Text>
std::vector<Text> blockEntries(const std::vector<Text>& env) {
  // Walk from the end so that the later entry of a name is the one kept.
  std::vector<const Text*> kept;
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    const std::string_view name = nameOf(std::string_view(*it));
    if (name.empty()) continue;
    const bool seen = std::any_of(kept.begin(), kept.end(), [name](const Text* k) {
      return equalFoldASCII(nameOf(std::string_view(*k)), name);
    });
    if (!seen) kept.push_back(&*it);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Text* a, const Text* b) {
    return nameLess(nameOf(std::string_view(*a)), nameOf(std::string_view(*b)));
  });
  std::vector<Text> out;
  out.reserve(kept.size());
  for (const Text* k : kept) out.push_back(*k);
  return out;
}

}  // namespace

template <class Text>
void AppendQuotedArgument(Text& line, std::string_view arg) {
  // An empty argument must still be quoted, or the child would not see it at all.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line.append(arg);
    return;
  }
  line.push_back('"');
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // The backslashes before a quote are doubled, and one more escapes the quote itself.
      line.append(2 * backslashes + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line.push_back(c);
  }
  // Before the closing quote the backslashes are doubled, so that none escapes it.
  line.append(2 * backslashes, '\\');
  line.push_back('"');
}

// The template's body is in this file, so other files can link only against the text types
// instantiated here; a further type needs its own line.
template void AppendQuotedArgument<std::string>(std::string&, std::string_view);
template void AppendQuotedArgument<SecretString>(SecretString&, std::string_view);

// The program is not escaped as the arguments are: the splitting rules read the first token up to
// its closing quote and give backslashes no special meaning there.
std::string CommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string line = Cat("\"", program, "\"");
  for (const std::string& a : args) {
    line.push_back(' ');
    AppendQuotedArgument(line, a);
  }
  return line;
}

std::string BatchArgumentProblem(std::string_view arg) {
  for (char c : arg) {
    switch (c) {
      case '"':
      case '%':
      case '\r':
      case '\n':
      case '&':
      case '|':
      case '<':
      case '>':
      case '^':
      case '!':
      case '(':
      case ')': {
        // Line breaks are named in words, so that the message itself stays on one line.
        const std::string shown = c == '\n'   ? std::string("a line feed")
                                  : c == '\r' ? std::string("a carriage return")
                                              : Cat("\"", std::string(1, c), "\"");
        return Cat("cmd.exe would take ", shown,
                   " in an argument of a batch file as its own syntax");
      }
      default:
        break;
    }
  }
  return {};
}

bool IsBatchFile(std::string_view program) {
  return endsWithFold(program, ".bat") || endsWithFold(program, ".cmd");
}

std::vector<std::string> ProgramCandidates(std::string_view name, std::string_view pathList,
                                           std::string_view pathExt) {
  std::vector<std::string_view> exts = splitList(pathExt);
  if (exts.empty()) exts = {".COM", ".EXE", ".BAT", ".CMD"};
  // With the default extensions, "tool.exe" is tried as itself, then as "tool.exe.COM",
  // "tool.exe.EXE" and so on; "tool.1" ends in none of them and is tried only with one appended.
  const bool hasExt = std::any_of(exts.begin(), exts.end(),
                                  [name](std::string_view e) { return endsWithFold(name, e); });
  std::vector<std::string> out;
  const auto tryAt = [&](std::string_view file) {
    if (hasExt) out.emplace_back(file);
    for (std::string_view e : exts) out.push_back(Cat(file, e));
  };
  if (name.empty()) return out;
  // The volume check catches names such as "C:tool", which have a drive but no separator.
  if (name.find_first_of("\\/") != std::string_view::npos || winpath::VolumeNameLength(name) > 0) {
    tryAt(name);
    return out;
  }
  for (std::string_view dir : splitList(pathList)) {
    if (!winpath::IsAbs(dir)) continue;
    tryAt(winpath::Join({dir, name}));
  }
  return out;
}

std::vector<std::string> EnvironmentBlockEntries(const std::vector<std::string>& env) {
  return blockEntries(env);
}

std::vector<SecretString> EnvironmentBlockEntries(const std::vector<SecretString>& env) {
  return blockEntries(env);
}

}  // namespace ks::platform
