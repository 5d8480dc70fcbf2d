// Token refresh and key rotation as the built program sees them: two commands that refresh
// the same expired login at once, and an item read after its vault's key was rotated.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/json.h"
#include "base/strings.h"
#include "e2e/vault_fixture.h"

namespace ks::test {
namespace {

using Refresh = VaultCommands;

// Both refresh with the same refresh token; both succeed, and the login left in cli.json
// still works afterwards.
TEST_F(Refresh, TwoAtOnceBothSucceedAndTheLoginStaysUsable) {
  // Tokens that live 30 s: every command finds less than a minute left and refreshes first.
  svc.Control("token_ttl", json::Value::Object({{"seconds", json::Value::Int(30)}}));
  login();
  const std::string session = unlock();
  putItem(kPersonalVaultID, "22222222-0000-4000-8000-000000000001", "GitHub");
  // Both refresh answers are held back together, so the two refreshes overlap.
  svc.Control("delay",
              json::Value::Object({{"ms", json::Value::Int(300)},
                                   {"count", json::Value::Int(2)},
                                   {"path_prefix", json::Value::String("/v1/auth/refresh")}}));
  RunResult a, b;
  std::thread other([&] { b = withSession({"get", "GitHub", "--field", "title"}, session); });
  a = withSession({"get", "GitHub", "--field", "title"}, session);
  other.join();
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.out, "GitHub\n");
  EXPECT_EQ(b.out, "GitHub\n");

  svc.Control("token_ttl", json::Value::Object({{"seconds", json::Value::Int(3600)}}));
  RunResult c = withSession({"get", "GitHub", "--field", "title"}, session);
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "GitHub\n");
  EXPECT_EQ(c.err, "");
}

// After a rotation the service re-seals the vault's items under the new key; the next read
// downloads them again and opens them.
TEST_F(Refresh, ReadAfterAVaultKeyRotation) {
  svc.Control(
      "put_item",
      json::Value::Object(
          {{"vault", json::Value::String(std::string(kWorkVaultID))},
           {"id", json::Value::String("33333333-0000-4000-8000-000000000001")},
           {"record", json::Value::Object({{"title", json::Value::String("Deploy")},
                                           {"password", json::Value::String("s3cret")}})}}));
  login();
  const std::string session = unlock();
  RunResult r = withSession({"get", "Deploy"}, session);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "s3cret\n");

  json::Value rotated =
      svc.Control("rotate_key",
                  json::Value::Object({{"vault", json::Value::String(std::string(kWorkVaultID))}}));
  EXPECT_EQ(rotated.Find("key_version")->AsInt(), 2);
  r = withSession({"get", "Deploy"}, session);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "s3cret\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace ks::test
