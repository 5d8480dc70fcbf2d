// Fuzzes the environment-file reader and template filling. An environment file either fails
// with a line-numbered message or gives NAME=VALUE entries whose names are non-empty and free
// of blanks; a template fills exactly like the placeholder pattern (checked against a plain
// re-implementation of it), and an unresolvable reference stops the fill with its error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vaultclient/inject.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The pattern \{\{\s*(ks://[^\s}]+)\s*\}\} found left to right, tried at every "{{" in turn
// (quadratic, but the inputs here are small).
std::string reference(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s.substr(i, 2) == "{{") {
      size_t j = i + 2;
      while (j < s.size() && space(s[j])) ++j;
      if (s.substr(j, 5) == "ks://") {
        size_t k = j + 5;
        while (k < s.size() && !space(s[k]) && s[k] != '}') ++k;
        if (k > j + 5) {
          size_t e = k;
          while (e < s.size() && space(s[e])) ++e;
          if (s.substr(e, 2) == "}}") {
            out += "<" + std::string(s.substr(j, k - j)) + ">";
            i = e + 2;
            continue;
          }
        }
      }
    }
    out += s[i++];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ks::vaultclient;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  if (auto env = ParseEnvFile(in)) {
    for (const std::string& e : *env) {
      const std::string_view name = EnvName(e);
      check(!name.empty() && name.size() < e.size());
      check(name.find_first_of(" \t") == std::string_view::npos);
    }
    auto resolved = ResolveEnv(*env, [](std::string_view ref) -> ks::Result<ks::SecretString> {
      return ks::SecretString(std::string_view(std::string("<") + std::string(ref) + ">"));
    });
    check(resolved.has_value() && resolved->env.size() == env->size());
  }

  auto filled = Inject(in, [](std::string_view ref) -> ks::Result<ks::SecretString> {
    return ks::SecretString(std::string_view(std::string("<") + std::string(ref) + ">"));
  });
  check(filled.has_value() && filled->view() == reference(in));
  auto refused =
      Inject(in, [](std::string_view) -> ks::Result<ks::SecretString> { return ks::Fail("no"); });
  // A placeholder always changes the text, so the fill fails exactly when there is one.
  check(refused.has_value() == (*filled == in));
  return 0;
}
