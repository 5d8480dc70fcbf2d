// The transport's rules and decoding, with the HTTP round trip replaced by a script of
// answers: URL scheme and loopback rules, redirect rules, error kinds and texts, and the
// token refresh of Do.
#include "vaultclient/transport.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/strings.h"
#include "support/process.h"
#include "vaultclient/errors.h"

namespace ks::vaultclient {
namespace {

TEST(URLRules, LoopbackHosts) {
  struct Case {
    std::string host;
    bool loopback;
  };
  const std::vector<Case> cases = {
      {"localhost", true},
      {"LOCALHOST", true},
      {"127.0.0.1", true},
      {"127.255.3.4", true},
      {"[::1]", true},
      {"::1", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"[0::1]", true},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"[::2]", false},
      {"[::]", false},
      {"localhost.evil.com", false},
      {"127.0.0.1.nip.io", false},
      {"127.0.0.256", false},
      {"[::ffff:127.0.0.1]", false},
      {"example.com", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
}

TEST(URLRules, ServerURLSchemes) {
  // Every refusal carries this one text, so a row holds either it or the empty string.
  const std::string refused = std::string(kInsecureServerText);
  struct Case {
    std::string url;
    std::string error;  // "" when accepted
  };
  // Plain http passes only for a loopback host, https for any host. "localhost:8080" is refused
  // although it is local, because it has no http or https scheme in front.
  const std::vector<Case> cases = {
      {"https://vault.example.com", ""},
      {"HTTPS://vault.example.com:8443/api", ""},
      {"http://localhost:8080", ""},
      {"http://127.0.0.1:9", ""},
      {"http://127.1", ""},  // the parser reads it as 127.0.0.1, which is what gets dialled
      {"http://[::1]:8080", ""},
      {"http://vault.example.com", refused},
      {"http://192.168.1.10:8080", refused},
      {"http://localhost.example.com", refused},
      {"ftp://vault.example.com", refused},
      {"vault.example.com", refused},
      {"localhost:8080", refused},
      {"", refused},
  };
  for (const Case& c : cases) {
    Status s = CheckServerURL(c.url);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(s.has_value()) << c.url << ": " << s.error().Text();
    } else {
      // ASSERT rather than EXPECT: the next line reads error(), which exists only on a failed
      // status.
      ASSERT_FALSE(s.has_value()) << c.url;
      EXPECT_EQ(s.error().Text(), c.error) << c.url;
    }
  }
}

// Two rules meet here. The target's scheme must be acceptable whatever the request carries, and a
// request with credentials must also stay on its origin, meaning scheme, host and port.
TEST(URLRules, Redirects) {
  struct Case {
    std::string from, to;
    // True when the request carries something secret, which ties it to the origin it was made for.
    bool credentials;
    bool allowed;
  };
  // Rows in which credentials is false and the redirect is still refused test the scheme rule
  // alone; the pair from a.example to b.example, which differs only in that flag, tests the origin
  // rule alone.
  const std::vector<Case> cases = {
      {"https://a.example/x", "https://a.example/y", true, true},
      {"https://a.example/x", "https://a.example:443/y", true,
       true},                                                      // same origin, port spelled out
      {"https://A.example/x", "https://a.EXAMPLE/y", true, true},  // host case does not matter
      {"https://a.example/x", "https://b.example/y", true, false},
      {"https://a.example/x", "https://b.example/y", false, true},  // nothing secret goes along
      {"https://a.example/x", "https://a.example:8443/y", true, false},
      {"https://a.example/x", "http://a.example/y", false, false},  // not https
      {"https://localhost/x", "http://localhost/y", false, false},  // leaves https
      {"http://localhost:1/x", "https://localhost:1/y", true,
       false},  // another scheme is another origin
      {"http://localhost:1/x", "http://localhost:1/y", true, true},
      {"http://localhost:1/x", "http://127.0.0.1:1/y", true, false},
      {"http://localhost:1/x", "http://example.com/y", false, false},
      {"http://localhost:1/x", "ftp://localhost/y", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckRedirect(c.from, c.to, c.credentials).has_value(), c.allowed)
        << c.from << " -> " << c.to << " credentials=" << c.credentials;
  }
}

TEST(URLRules, ResolveLocation) {
  struct Case {
    std::string base, location, want;
  };
  // A relative name replaces the last path segment, so "refresh" against /v1/auth/login gives
  // /v1/auth/refresh. A location that starts with two slashes keeps only the scheme of the base.
  const std::vector<Case> cases = {
      {"https://a.example/v1/auth/login", "/v1/other", "https://a.example/v1/other"},
      {"https://a.example/v1/auth/login", "refresh", "https://a.example/v1/auth/refresh"},
      {"https://a.example/v1/x", "https://b.example:8443/z?q=1", "https://b.example:8443/z?q=1"},
      {"http://localhost:5/a/b", "//localhost:6/c", "http://localhost:6/c"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = ResolveLocation(c.base, c.location);
    ASSERT_TRUE(got.has_value()) << c.location;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ErrorKinds, Texts) {
  // The server's message wins over its code; with no message, as in the next check, the text is
  // built from the status number.
  EXPECT_EQ(NewAPIError(500, "boom", "伺服器壞了").Text(), "伺服器壞了");
  EXPECT_EQ(NewAPIError(404, "", "").Text(), "伺服器回應 404");
  // A server's message is text from someone else: control characters are shown escaped.
  EXPECT_EQ(NewAPIError(400, "", "bad\x1b[2Jthing\n").Text(), "bad\\x1b[2Jthing\\n");
  // The offline error must keep its cause: the text ends with it, As finds the offline kind and Is
  // still finds the inner error.
  const Error inner("dial tcp: connection refused");
  const Error off = OfflineError(inner);
  EXPECT_EQ(off.Text(), "連不上伺服器：dial tcp: connection refused");
  EXPECT_NE(off.As<ErrOffline>(), nullptr);
  EXPECT_TRUE(off.Is(inner));
  EXPECT_EQ(ErrNotLoggedIn.Text(), "尚未登入，請先執行 kestrova login");
  // Wrapping puts a prefix before the text but leaves the typed error reachable, so callers can
  // still branch on the status.
  const Error wrapped = Error::Wrap("x: ", NewAPIError(401, "c", "m"));
  EXPECT_EQ(wrapped.Text(), "x: m");
  const APIError* a = wrapped.As<APIError>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Status, 401);
  EXPECT_EQ(a->Code, "c");
  EXPECT_EQ(a->Message, "m");
}

TEST(Device, NamesThisProgramAndSystem) {
  // The refresh request sends this same string as its device field.
  const std::string d = device();
#ifdef _WIN32
  EXPECT_TRUE(d.starts_with("kestrova CLI windows")) << d;
#else
  EXPECT_TRUE(d.starts_with("kestrova CLI linux")) << d;
#endif
  EXPECT_NE(d.back(), ' ');
}

// A scripted server behind the round-trip seam: it records every request and answers
// from a queue.
class ScriptedTransport : public ::testing::Test {
 protected:
  // Strings are copied out of the request because the records are read after the call has
  // returned. hasBody tells a missing body from an empty one, which the body string alone cannot.
  struct Seen {
    std::string method, url, body, contentType, authorization;
    bool hasBody = false;
  };

  void SetUp() override {
    // Requests are recorded before an answer is chosen, so one that fails to connect still counts
    // in seen.
    client.RoundTrip = [this](const HTTPRequest& req) -> Result<HTTPResponse> {
      seen.push_back({req.method, req.url, req.body ? std::string(*req.body) : "", req.contentType,
                      std::string(req.authorization), req.body.has_value()});
      // An empty queue acts as an unreachable server. Tests use this on purpose by queueing
      // nothing, and a request beyond the script fails the same way.
      if (answers.empty()) return Fail("connection refused");
      // The answer is copied before pop_front destroys the queued one.
      Result<HTTPResponse> r = answers.front();
      answers.pop_front();
      return r;
    };
    // A refresh writes the new tokens to a config on disk, so each test works in a temporary
    // directory.
    client.Dir = home.path();
  }

  // Answers are used up in the order they were queued, so a test queues the whole chain of
  // redirects, refresh and final reply before it makes the call. An empty location stands for a
  // reply without a Location.
  void answer(int status, std::string body, std::string location = "") {
    answers.push_back(HTTPResponse{status, SecretString(body), std::move(location)});
  }

  // Declared before the client, so the directory outlives it on teardown.
  test::TempDir home;
  Client client;
  std::deque<Result<HTTPResponse>> answers;
  std::vector<Seen> seen;
};

TEST_F(ScriptedTransport, RequestShape) {
  answer(200, "");
  const json::Value body =
      json::Value::Object({{"z", json::Value::String("<&>")}, {"a", json::Value::String("1")}});
  ASSERT_TRUE(raw(client, "https://s.example", "POST", "/v1/auth/logout", "", &body, nullptr));
  answer(200, "");
  // An empty token means no authorization header value, as in the call above, and a null body
  // means neither body nor content type, as here.
  ASSERT_TRUE(
      raw(client, "https://s.example", "GET", "/v1/vault/account", "tok", nullptr, nullptr));
  // Must stop the test on failure, since the lines below index into seen.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].url, "https://s.example/v1/auth/logout");
  EXPECT_EQ(seen[0].body, R"({"a":"1","z":"\u003c\u0026\u003e"})");
  EXPECT_EQ(seen[0].contentType, "application/json");
  EXPECT_EQ(seen[0].authorization, "");
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_FALSE(seen[1].hasBody);
  EXPECT_EQ(seen[1].contentType, "");
  EXPECT_EQ(seen[1].authorization, "Bearer tok");
}

TEST_F(ScriptedTransport, ResponseDecoding) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // "" for success
    std::string value;  // the destination's "v" afterwards
  };
  // The status comes first: a success body is decoded, while an error body is only searched for a
  // message. A code of the wrong type, as in the 400 row, does not lose the message; a body that
  // is not an object with a message falls back to the status number.
  const std::vector<Case> cases = {
      {200, R"({"v":"new"})", "", "new"},
      {204, "", "", "old"},  // an empty body leaves the destination as it was
      {200, "", "", "old"},
      {200, "<html>", "伺服器回應格式錯誤: ", "old"},
      {200, R"({"v":5})", "伺服器回應格式錯誤: ", "old"},
      {500, R"({"code":"internal","message":"資料庫掛了"})", "資料庫掛了", "old"},
      {500, "Internal Server Error", "伺服器回應 500", "old"},
      {404, "<html><body>Not Found</body></html>", "伺服器回應 404", "old"},
      {400, R"({"code":7,"message":"欄位錯誤"})", "欄位錯誤", "old"},
      {403, R"(["message"])", "伺服器回應 403", "old"},
      {302, "", "", "old"},  // a redirect without a Location is the answer itself
  };
  for (const Case& c : cases) {
    answer(c.status, c.body);
    // A value that no reply contains, so a destination that was not written can be recognised.
    std::string v = "old";
    Status s = raw(client, "https://s.example", "GET", "/x", "", nullptr,
                   [&v](const json::Value& j) -> Status {
                     // Decoding goes through a local, and v is assigned only after GetString has
                     // accepted the value. This is why {"v":5} leaves "old" in place.
                     std::string got;
                     KS_CHECK(json::GetString(j, "v", got));
                     v = got;
                     return Ok();
                   });
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value()) << c.body;
    } else {
      ASSERT_FALSE(s.has_value()) << c.body;
      // A decoding failure is followed by the decoder's own words; the rest is whole.
      if (c.error.ends_with(": ")) {
        EXPECT_TRUE(s.error().Text().starts_with(c.error)) << s.error().Text();
        // Something must follow the prefix, or the decoder's reason was lost.
        EXPECT_GT(s.error().Text().size(), c.error.size());
      } else {
        EXPECT_EQ(s.error().Text(), c.error);
        // All failures other than decoding ones must be API errors that keep the status, even when
        // the text came from the body.
        const APIError* a = s.error().As<APIError>();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->Status, c.status);
      }
    }
    EXPECT_EQ(v, c.value) << c.body;
  }
}

TEST_F(ScriptedTransport, TransportFailureIsOffline) {
  // Nothing is queued, so the round trip fails. The resulting text names the method and the full
  // URL ahead of the cause.
  Status s = raw(client, "https://s.example", "GET", "/x", "", nullptr, nullptr);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "連不上伺服器：GET \"https://s.example/x\": connection refused");
  EXPECT_NE(s.error().As<ErrOffline>(), nullptr);
}

TEST_F(ScriptedTransport, InsecureServerIsRefusedBeforeSending) {
  for (const char* server : {"http://vault.example.com", "vault.example.com"}) {
    Status s = raw(client, server, "POST", "/v1/auth/refresh", "", nullptr, nullptr);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), kInsecureServerText);
    // A refused address must not look like a lost connection, as callers can tell the two apart by
    // this kind.
    EXPECT_EQ(s.error().As<ErrOffline>(), nullptr);
  }
  EXPECT_TRUE(seen.empty());
}

TEST_F(ScriptedTransport, RedirectMethods) {
  const json::Value body = json::Value::Object({{"a", json::Value::String("b")}});
  struct Case {
    int status;
    std::string method;  // after the redirect
    bool keepsBody;
  };
  // 301, 302 and 303 turn the PUT into a GET and drop the body together with its content type; 307
  // and 308 repeat the request as it was.
  for (const Case& c : std::vector<Case>{{301, "GET", false},
                                         {302, "GET", false},
                                         {303, "GET", false},
                                         {307, "PUT", true},
                                         {308, "PUT", true}}) {
    seen.clear();
    answer(c.status, "moved", "/v2/there");
    answer(200, "");
    // Plain http is accepted because the host is loopback, and the token survives the hop because
    // the relative location stays on the same origin.
    ASSERT_TRUE(raw(client, "http://localhost:7", "PUT", "/v1/here", "tok", &body, nullptr))
        << c.status;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].url, "http://localhost:7/v2/there");
    EXPECT_EQ(seen[1].method, c.method) << c.status;
    EXPECT_EQ(seen[1].hasBody, c.keepsBody) << c.status;
    EXPECT_EQ(seen[1].contentType, c.keepsBody ? "application/json" : "") << c.status;
    EXPECT_EQ(seen[1].authorization, "Bearer tok");
  }
}

TEST_F(ScriptedTransport, RedirectLimitsAreTransportFailures) {
  // Ten redirects are followed; the eleventh is refused.
  for (int i = 0; i < 10; i++) answer(302, "", "/loop");
  // This makes eleven requests in total: the first one plus ten followed redirects, the last of
  // which gets the 200.
  answer(200, "");
  EXPECT_TRUE(raw(client, "https://s.example", "GET", "/loop", "", nullptr, nullptr));
  // The eleventh redirect is consumed and then refused, which leaves the queue empty for the next
  // step.
  for (int i = 0; i < 11; i++) answer(302, "", "/loop");
  Status s = raw(client, "https://s.example", "GET", "/loop", "", nullptr, nullptr);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(),
            "連不上伺服器：GET \"https://s.example/loop\": stopped after 10 redirects");
  EXPECT_NE(s.error().As<ErrOffline>(), nullptr);

  seen.clear();
  // The target is https, so only the change of host while a token is attached can cause the
  // refusal. One recorded request proves that the token never left for the other host.
  answer(307, "", "https://elsewhere.example/v1/vault/account");
  s = raw(client, "https://s.example", "GET", "/v1/vault/account", "secret-token", nullptr,
          nullptr);
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().As<ErrOffline>(), nullptr);
  EXPECT_EQ(seen.size(), 1u);
  // The error text may be shown to the user, so it must not contain the token.
  EXPECT_EQ(s.error().Text().find("secret-token"), std::string::npos);

  seen.clear();
  // No token is sent here: leaving https is refused even when nothing secret goes along.
  answer(302, "", "http://s.example/downgraded");
  s = raw(client, "https://s.example", "GET", "/x", "", nullptr, nullptr);
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().As<ErrOffline>(), nullptr);
  EXPECT_EQ(seen.size(), 1u);
}

// Logged in with tokens that expire `secondsLeft` from a fixed now.
void logIn(Client& c, int64_t secondsLeft) {
  c.Cfg.Server = "https://s.example";
  c.Cfg.Email = "a@example.com";
  c.Cfg.UserID = "u1";
  c.Cfg.AccessToken = "old-access";
  c.Cfg.RefreshToken = "old-refresh";
  // Both times use the same base, so secondsLeft is exactly the gap that Do sees: 30 gives an
  // expiry of 1700000030 against a clock of 1700000000.
  c.Cfg.ExpiresAt = ks::Time{1700000000 + secondsLeft, 0, 0};
  c.Clock = [] { return ks::Time{1700000000, 0, 0}; };
}

// The reply to a refresh, for the same user as logIn sets up. Its expiry lies years after the
// fixed clock, so the new token does not itself call for another refresh.
constexpr const char* kRefreshed =
    R"({"user":{"id":"u1","email":"a@example.com"},"access_token":"new-access",)"
    R"("refresh_token":"new-refresh","expires_at":"2030-01-01T00:00:00Z"})";

TEST_F(ScriptedTransport, DoRefreshesShortlyBeforeExpiry) {
  struct Case {
    int64_t secondsLeft;
    bool refreshes;
  };
  // The limit lies between 59 and 61 seconds; a token that has already expired, at -5, is
  // refreshed in the same way.
  for (const Case& c :
       std::vector<Case>{{30, true}, {59, true}, {-5, true}, {61, false}, {3600, false}}) {
    seen.clear();
    // Logging in again for each row is needed because a refresh replaces the tokens and expiry in
    // Cfg; without it the second row would find a fresh token and send no refresh.
    logIn(client, c.secondsLeft);
    // Queued ahead of the real reply, since Do refreshes before it sends the request.
    if (c.refreshes) answer(200, kRefreshed);
    answer(200, "{}");
    ASSERT_TRUE(Do(client, "GET", "/v1/vault/account", nullptr, nullptr)) << c.secondsLeft;
    ASSERT_EQ(seen.size(), c.refreshes ? 2u : 1u) << c.secondsLeft;
    if (c.refreshes) {
      EXPECT_EQ(seen[0].url, "https://s.example/v1/auth/refresh");
      // The refresh carries its token in the body and no bearer, as the access token may have
      // expired.
      EXPECT_EQ(seen[0].authorization, "");
      EXPECT_EQ(seen[0].body,
                Cat(R"({"device":)", json::Quote(device()), R"(,"refresh_token":"old-refresh"})"));
    }
    // The last request is the caller's own in both cases, at index 1 after a refresh and 0
    // otherwise.
    EXPECT_EQ(seen.back().authorization, c.refreshes ? "Bearer new-access" : "Bearer old-access");
  }
}

TEST_F(ScriptedTransport, DoRetriesOnceAfter401) {
  // An hour is left, so nothing is refreshed in advance and only the 401 can trigger it. The three
  // requests are the original, the refresh and the repeat.
  logIn(client, 3600);
  answer(401, R"({"code":"token_expired","message":"expired"})");
  answer(200, kRefreshed);
  answer(200, "");
  ASSERT_TRUE(Do(client, "GET", "/v1/vault/sync?since=0", nullptr, nullptr));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].authorization, "Bearer new-access");
  // The renewed pair must be on disk as well as in memory, so that a later run does not start from
  // the replaced tokens.
  Result<json::Value> saved = readJSON(client.configPath());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->Find("refresh_token")->AsString(), "new-refresh");
  EXPECT_EQ(saved->Find("access_token")->AsString(), "new-access");

  // A second 401 is the caller's answer.
  seen.clear();
  // The expiry is now in 2030, so the first request goes out directly again. After the refresh and
  // one repeat Do gives up: a fourth request would mean that it loops.
  answer(401, "");
  answer(200, kRefreshed);
  answer(401, R"({"message":"no"})");
  Status s = Do(client, "GET", "/v1/vault/account", nullptr, nullptr);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "no");
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(ScriptedTransport, RefusedRefreshIsNotLoggedIn) {
  logIn(client, 10);
  // With 10 seconds left the first request is the refresh, so this 401 answers the refresh and not
  // the vault call.
  answer(401, R"({"message":"refresh token revoked"})");
  Status s = Do(client, "GET", "/v1/vault/account", nullptr, nullptr);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Is(ErrNotLoggedIn));
  // A refused refresh leaves the stored login untouched, and the single recorded request shows
  // that the vault call was not attempted.
  EXPECT_EQ(client.Cfg.RefreshToken, "old-refresh");
  EXPECT_EQ(seen.size(), 1u);

  // Not logged in at all: no request.
  seen.clear();
  // An empty config has no tokens, so Do must fail before any round trip.
  client.Cfg = Config{};
  s = Do(client, "GET", "/v1/vault/account", nullptr, nullptr);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Is(ErrNotLoggedIn));
  EXPECT_TRUE(seen.empty());
}

TEST_F(ScriptedTransport, RefreshOfflineStaysOffline) {
  // Ten seconds left forces a refresh, and the empty queue makes it fail to connect. Unlike a
  // refusal by the server, this must not tell the user to log in again.
  logIn(client, 10);
  Status s = Do(client, "GET", "/v1/vault/account", nullptr, nullptr);
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().As<ErrOffline>(), nullptr);
  EXPECT_FALSE(s.error().Is(ErrNotLoggedIn));
}

}  // namespace
}  // namespace ks::vaultclient
