// The error model: wrapping, identity of sentinels and kinds found through every layer.
#include "base/error.h"

#include <gtest/gtest.h>

namespace ks {
namespace {

const Error kSentinel("sentinel text");

struct Kind {
  int code;
};

Status failsWithSentinel() { return Fail(kSentinel); }

Result<int> passesUp() {
  KS_CHECK(failsWithSentinel());
  return 1;
}

TEST(Error, WrapKeepsSentinelAndKindVisible) {
  Error kind = Error::Kind("kind text", Kind{7});
  Error wrapped = Error::Wrap("outer: ", Error::Wrap("middle: ", kind));
  EXPECT_EQ(wrapped.Text(), "outer: middle: kind text");
  ASSERT_NE(wrapped.As<Kind>(), nullptr);
  EXPECT_EQ(wrapped.As<Kind>()->code, 7);
  EXPECT_FALSE(wrapped.Is(kSentinel));

  Error viaSentinel = Error::Wrap("ctx: ", kSentinel);
  EXPECT_TRUE(viaSentinel.Is(kSentinel));
  EXPECT_EQ(viaSentinel.As<Kind>(), nullptr);
  // A different error with the same text is not the sentinel.
  EXPECT_FALSE(Error("sentinel text").Is(kSentinel));
  ASSERT_NE(viaSentinel.Cause(), nullptr);
  EXPECT_EQ(viaSentinel.Cause()->Text(), "sentinel text");
}

TEST(Error, KindWithCauseWrapsIt) {
  Error inner("dial tcp: refused");
  Error outer = Error::Kind("連不上伺服器：" + inner.Text(), Kind{1}, &inner);
  EXPECT_TRUE(outer.Is(inner));
  EXPECT_NE(outer.As<Kind>(), nullptr);
}

TEST(Error, TryMacrosPassFailuresUp) {
  auto r = passesUp();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kSentinel));
}

}  // namespace
}  // namespace ks
