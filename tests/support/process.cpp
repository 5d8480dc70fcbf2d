// The parts of the test process support that are the same on every system.
#include "support/process.h"

#include <fstream>
#include <sstream>

namespace ks::test {

// Works on its own copy of env, an ordered map, so the result has one entry per name, sorted. With
// env {A=1, B=2} and changes {A: nullopt, C: 3} it gives B=2 and C=3.
std::vector<std::string> OverlayEnv(
    std::map<std::string, std::string> env,
    const std::map<std::string, std::optional<std::string>>& changes) {
  for (const auto& [k, v] : changes) {
    if (v) {
      env[k] = *v;
    } else {
      env.erase(k);
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

RunResult Kestrova(const std::vector<std::string>& args, const RunOptions& opts) {
  return Run(KESTROVA_BIN, args, opts);
}

// A file that cannot be opened reads as an empty string, with no error.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

// A quote inside s closes the string, adds an escaped quote and opens it again, so it's becomes
// 'it'\''s'. An empty s becomes '', still one argument.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace ks::test
