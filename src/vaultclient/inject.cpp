// Environment files, environment resolution and template filling.
#include "vaultclient/inject.h"

#include <algorithm>
#include <unordered_map>

#include "base/strings.h"
#include "base/text.h"

namespace ks::vaultclient {

namespace {

constexpr std::string_view kScheme = "ks://";
// A line, without its line feed, longer than this cannot be read (a 64 KiB line buffer).
constexpr size_t kMaxLine = 64 * 1024 - 1;

// White space inside a placeholder: space, tab, line feed, form feed, carriage return.
bool isPlaceholderSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Matches a placeholder starting exactly at pos ("{{"); returns its end and the reference.
// On a failure, `next` is where the search for the next placeholder may go on: a reference
// that ran to its end without "}}" fails the same way for every "{{" inside it, so those are
// skipped, and the whole scan stays linear in the template's length.
bool matchPlaceholder(std::string_view s, size_t pos, size_t& end, std::string_view& ref,
                      size_t& next) {
  next = pos + 1;
  size_t i = pos + 2;
  while (i < s.size() && isPlaceholderSpace(s[i])) ++i;
  if (s.substr(i, kScheme.size()) != kScheme) return false;
  size_t refStart = i;
  i += kScheme.size();
  size_t bodyStart = i;
  while (i < s.size() && !isPlaceholderSpace(s[i]) && s[i] != '}') ++i;
  if (i == bodyStart) return false;
  // A "{{" starting before i - 2 has its reference end at i as well, and fails here too.
  if (i >= 2) next = std::max(next, i - 2);
  ref = s.substr(refStart, i - refStart);
  while (i < s.size() && isPlaceholderSpace(s[i])) ++i;
  if (s.substr(i, 2) != "}}") return false;
  end = i + 2;
  return true;
}

}  // namespace

std::string_view EnvName(std::string_view entry) {
  size_t eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

bool IsReferenceEntry(std::string_view entry) {
  size_t eq = entry.find('=');
  if (eq == std::string_view::npos) return false;
  return text::TrimSpace(entry.substr(eq + 1)).starts_with(kScheme);
}

Result<SecretString> Inject(std::string_view tmpl, const ResolveFunc& resolve) {
  SecretString out;
  out.reserve(tmpl.size());
  size_t copied = 0;
  size_t pos = 0;
  while ((pos = tmpl.find("{{", pos)) != std::string_view::npos) {
    size_t end = 0;
    size_t next = 0;
    std::string_view ref;
    if (!matchPlaceholder(tmpl, pos, end, ref, next)) {
      pos = next;
      continue;
    }
    KS_TRY(value, resolve(ref));
    out.append(tmpl.substr(copied, pos - copied));
    out.append(value);
    copied = pos = end;
  }
  out.append(tmpl.substr(copied));
  return out;
}

Result<ResolvedEnv> ResolveEnv(const Env& env, const ResolveFunc& resolve) {
  ResolvedEnv res;
  res.env.reserve(env.size());
  for (const auto& entry : env) {
    size_t eq = entry.find('=');
    if (eq != std::string::npos) {
      std::string_view value = text::TrimSpace(std::string_view(entry).substr(eq + 1));
      if (value.starts_with(kScheme)) {
        auto v = resolve(value);
        if (!v)
          return Wrapf(Cat(text::Escape(std::string_view(entry).substr(0, eq)), "："), v.error());
        SecretString& e = res.env.emplace_back();
        e.reserve(eq + 1 + v->size());
        e.append(entry.data(), eq + 1);
        e.append(*v);
        ++res.count;
        continue;
      }
    }
    res.env.emplace_back(std::string_view(entry));
  }
  return res;
}

Result<Env> ParseEnvFile(std::string_view content) {
  Env out;
  int lineNo = 0;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    std::string_view line =
        nl == std::string_view::npos ? content.substr(pos) : content.substr(pos, nl - pos);
    pos = nl == std::string_view::npos ? content.size() : nl + 1;
    ++lineNo;
    if (line.size() > kMaxLine) {
      return Fail(Cat("第 ", lineNo, " 行太長（超過 64 KiB）"));
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::TrimSpace(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line.remove_prefix(7);
    size_t eq = line.find('=');
    std::string_view name =
        eq == std::string_view::npos ? std::string_view() : text::TrimSpace(line.substr(0, eq));
    if (eq == std::string_view::npos || name.empty() ||
        name.find_first_of(" \t") != std::string_view::npos) {
      return Fail(Cat("第 ", lineNo, " 行格式錯誤（要是 KEY=VALUE）"));
    }
    std::string_view value = text::TrimSpace(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    out.push_back(Cat(name, "=", value));
  }
  return out;
}

Env MergeEnv(const Env& base, const Env& extra) {
  Env out = base;
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < out.size(); ++i) index[std::string(EnvName(out[i]))] = i;
  for (const auto& e : extra) {
    auto [it, inserted] = index.try_emplace(std::string(EnvName(e)), out.size());
    if (inserted) {
      out.push_back(e);
    } else {
      out[it->second] = e;
    }
  }
  return out;
}

}  // namespace ks::vaultclient
