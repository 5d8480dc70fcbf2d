// Secrets into other programs: environment files, environments whose values are ks://
// references, and {{ ks://… }} templates. The resolving function is passed in, so these are
// independent of how references are looked up.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret.h"

namespace ks::vaultclient {

// Turns one reference into its value.
using ResolveFunc = std::function<Result<SecretString>(std::string_view reference)>;

// An environment: NAME=VALUE texts in order.
using Env = std::vector<std::string>;
// An environment that holds resolved secrets.
using SecretEnv = std::vector<SecretString>;

// The name of an environment entry: the text before the first "=", or the whole text.
std::string_view EnvName(std::string_view entry);

// Fills every {{ ks://… }} placeholder, left to right. After the first failing reference
// nothing more is resolved and the error is the result.
Result<SecretString> Inject(std::string_view tmpl, const ResolveFunc& resolve);

struct ResolvedEnv {
  SecretEnv env;
  int count = 0;  // how many values were references
};
// Resolves every entry whose trimmed value begins with "ks://"; a failure is "NAME：<error>".
Result<ResolvedEnv> ResolveEnv(const Env& env, const ResolveFunc& resolve);

// The NAME=VALUE lines of an environment file: comments, blank lines and one "export "
// prefix skipped, values trimmed and stripped of one pair of matching quotes.
Result<Env> ParseEnvFile(std::string_view content);

// base with extra merged over it: a known name is replaced in place (the later of two equal
// names in base counts), a new one is appended.
Env MergeEnv(const Env& base, const Env& extra);

// True when the value of an entry, trimmed, is a reference.
bool IsReferenceEntry(std::string_view entry);

}  // namespace ks::vaultclient
