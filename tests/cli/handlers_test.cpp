// Commands run in-process against the local vault service with their streams, standard input
// and clock in memory.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "cli/dispatcher.h"
#include "cli/memory_io.h"
#include "cli/terminal.h"
#include "platform/env.h"
#include "support/env.h"
#include "vaultclient/service_client.h"
#include "vaultclient/session.h"

namespace ks::cli {
namespace {

using test::MemoryIO;
using test::ScopedEnv;

class HandlerRun : public test::ServiceClient {
 protected:
  void SetUp() override {
    ServiceClient::SetUp();
    platform::Setenv("KESTROVA_HOME", c.Dir);
  }
  ScopedEnv home{"KESTROVA_HOME", std::nullopt};
  ScopedEnv session{"KESTROVA_SESSION", std::nullopt};
};

TEST_F(HandlerRun, UnlockReadsThePasswordFromItsStandardInput) {
  MemoryIO m(Cat(test::kAliceVaultPassword, "\nrest\n"));
  ASSERT_EQ(cli::Run({.io = m.io()}, {"unlock", "--raw", "--password-stdin"}), 0) << m.err;
  EXPECT_EQ(m.err, "");
  ASSERT_FALSE(m.out.empty());
  ASSERT_EQ(m.out.back(), '\n');
  auto key = vaultclient::SessionUserKey(c, std::string_view(m.out).substr(0, m.out.size() - 1));
  ASSERT_TRUE(key) << key.error().Text();
  EXPECT_EQ(*key, UserKey());
  // Only the password line was taken.
  EXPECT_EQ(readLine(m.io()).value(), "rest");
}

TEST_F(HandlerRun, TOTPCodesAtTheContextsClock) {
  // RFC 6238, appendix B: the SHA-1 secret "12345678901234567890" and its 8-digit codes, of
  // which a 6-digit code is the last six.
  PutItem(test::kPersonalVaultID, "t1",
          test::Record("RFC", {{"totp", test::Str("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ")}}));
  auto value = vaultclient::NewSession(c, UserKey());
  ASSERT_TRUE(value);
  platform::Setenv("KESTROVA_SESSION", std::string(value->view()));
  struct Case {
    int64_t t;
    std::string code;
  };
  const Case cases[] = {{59, "287082"}, {1111111109, "081804"}, {1234567890, "005924"}};
  for (const Case& k : cases) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"totp", "RFC"},
                                                 {"get", "RFC", "--field", "totp"},
                                                 {"read", "ks://*/RFC/totp"}}) {
      MemoryIO m;
      m.now = [t = k.t] { return ks::Time{t, 0, 0}; };
      EXPECT_EQ(cli::Run({.io = m.io()}, args), 0) << m.err;
      EXPECT_EQ(m.out, k.code + "\n") << args[0] << " " << k.t;
      EXPECT_EQ(m.err, "");
    }
  }
}

}  // namespace
}  // namespace ks::cli
