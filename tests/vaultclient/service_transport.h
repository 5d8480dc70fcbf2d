// The transport tests' fixture: a client in a fresh directory against the local vault
// service, and readers of the service's request log.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "support/process.h"
#include "support/service.h"
#include "vaultclient/login.h"
#include "vaultclient/transport.h"

namespace ks::vaultclient {

using test::VaultService;

// The value of a header in a service log entry (names compared without case), or nullopt.
inline std::optional<std::string> logHeader(const json::Value& entry, std::string_view name) {
  const json::Value* headers = entry.Find("headers");
  // An entry with no headers at all gives the same nullopt as one that lacks this header.
  if (headers == nullptr) return std::nullopt;
  for (const auto& [k, v] : headers->Members()) {
    // The sizes must match first: std::equal takes its length from k alone and would read past the
    // end of a shorter name.
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          // tolower is undefined for negative values, which a plain char can hold, hence the
          // casts.
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return std::string(v.AsString());
    }
  }
  return std::nullopt;
}

// The entry must have a "path" member, since the lookup result is dereferenced directly.
inline std::string logPath(const json::Value& entry) {
  return std::string(entry.Find("path")->AsString());
}

// SetUp only points the client at the fresh directory, so each test calls login itself when it
// needs a session.
class ServiceTransport : public ::testing::Test {
 protected:
  void SetUp() override { client.Dir = home.path(); }

  Status login(VaultService& s) {
    return Login(client, s.BaseURL(), test::kAliceEmail,
                 SecretString(std::string_view(test::kAliceLoginPassword)));
  }
  // Pass null for v when only the outcome of the request matters.
  Status getAccount(std::string* v = nullptr) {
    return Do(client, "GET", "/v1/vault/account", nullptr, [v](const json::Value& j) -> Status {
      if (v != nullptr) KS_CHECK(json::GetString(j, "public_key", *v));
      return Ok();
    });
  }
  // The prefix covers the path getAccount requests. The body travels as a JSON string, so it can
  // hold text that is not valid JSON.
  void inject(int status, const std::string& body,
              const std::string& contentType = "application/json") {
    svc.Control("inject",
                json::Value::Object({{"status", json::Value::Int(status)},
                                     {"body", json::Value::String(body)},
                                     {"content_type", json::Value::String(contentType)},
                                     {"path_prefix", json::Value::String("/v1/vault/account")}}));
  }

  // Declared before the client, so it is destroyed after it.
  test::TempDir home;
  VaultService svc{test::DefaultSeed()};
  Client client;
};

}  // namespace ks::vaultclient
