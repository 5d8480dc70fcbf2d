// The error kinds and sentinels of the vault client that callers test for: the server's
// refusals, an unreachable server, an ambiguous item query and a missing login. Kinds are
// payloads of ks::Error (found with As<T>()), sentinels are compared with Is().
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace ks::vaultclient {

// The server answered a request with an HTTP status of 400 or more. Code and Message come
// from the body's JSON keys "code" and "message" (empty when the body has none).
struct APIError {
  int Status = 0;
  std::string Code;
  std::string Message;
};
// An APIError whose text is the message (escaped for the console, as text from the server),
// or "伺服器回應 <status>" when the message is empty.
Error NewAPIError(int status, std::string code, std::string message);

// The server could not be reached at all (no HTTP answer, the time limit, a body that
// breaks off, a refused redirect).
struct ErrOffline {};
// An ErrOffline wrapping the transport's failure: "連不上伺服器：" + its text.
Error OfflineError(const Error& inner);

// One item an ambiguous query matched: copies of what the error prints (never a secret), so
// that the error outlives the State that was searched.
struct AmbiguousMatch {
  std::string ID;
  std::string Title;
  std::string VaultName;  // empty when the item has no vault
  std::string Type;
};

// An item query matched more than one item. Made by NewAmbiguousError (vaultclient/search.h),
// whose error text is Error() of the record.
struct AmbiguousError {
  std::string Query;                    // the query exactly as passed (not trimmed)
  std::vector<AmbiguousMatch> Matches;  // in the order of the searched list

  // "「<query>」對到 <n> 項，請說得更明確（或用 ID）：" and one line per match,
  // "  <ID>  <title>  [<vault name> / <type>]", joined by line feeds. Every inserted text is
  // escaped for the console.
  std::string Error() const;
};

// No login (or the login has expired): "尚未登入，請先執行 kestrova login".
extern const Error ErrNotLoggedIn;

}  // namespace ks::vaultclient
