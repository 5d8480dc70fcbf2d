// The API over the Client's round trip. Redirects are followed here rather than by libcurl so
// that every hop can be checked against the URL rules before anything is sent to it.
#include "vaultclient/transport.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/secret.h"
#include "base/strings.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/os.h"

namespace ks::vaultclient {

namespace {

Error offline(const Error& inner) { return OfflineError(inner); }

// A success answer whose body does not make the record asked for.
std::unexpected<Error> formatError(const Error& cause) {
  return Wrapf("伺服器回應格式錯誤: ", cause);
}

// The body cap of a request to path: small for the token requests and the account record,
// whose answers are a handful of short texts, so that a hostile answer costs little.
int64_t bodyCapFor(std::string_view path) {
  if (path.starts_with("/v1/auth/") || path == "/v1/vault/account") return kMaxSmallRecordBody;
  return kMaxResponseBody;
}

// The time limit of one request of c.
std::chrono::milliseconds timeLimit(const Client& c) {
  return c.Timeout.count() > 0 ? c.Timeout : kRequestTimeout;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request and the redirects it is sent on to, within one time limit.
class Exchange {
 public:
  using Clock = std::chrono::steady_clock;
  Exchange(const Client& c, HTTPRequest req)
      : req_(std::move(req)),
        firstURL_(req_.url),
        firstMethod_(req_.method),
        limit_(timeLimit(c)),
        bodyCap_(c.BodyCap > 0 ? c.BodyCap : kMaxResponseBody),
        deadline_(Clock::now() + limit_) {}

  // The next hop to send, with the time left; an error once the time is up.
  Result<const HTTPRequest*> Next() {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) {
      return Fail(failure(Cat("timed out after ", limit_.count(), " milliseconds")));
    }
    req_.timeout = left;
    req_.bodyCap = std::min(req_.bodyCap, bodyCap_);
    return &req_;
  }

  // Takes the answer of the hop sent: the exchange's result, or none when the answer is a
  // redirect to follow (the next hop is then ready for Next).
  std::optional<Result<HTTPResponse>> Take(Result<HTTPResponse> resp) {
    if (!resp) return Fail(wrap(resp.error()));
    if (!isRedirect(resp->status) || resp->location.empty()) return resp;
    if (redirects_ >= kMaxRedirects)
      return Fail(failure(Cat("stopped after ", kMaxRedirects, " redirects")));
    redirects_++;

    Result<std::string> next = ResolveLocation(req_.url, resp->location);
    if (!next) return Fail(wrap(next.error()));
    // 301, 302 and 303 repeat the request as a GET without a body; 307 and 308 repeat it as is.
    if (resp->status != 307 && resp->status != 308) {
      if (req_.method != "GET" && req_.method != "HEAD") req_.method = "GET";
      req_.body.reset();
      req_.contentType.clear();
    }
    const bool credentials = !req_.authorization.empty() || req_.body.has_value();
    if (Status s = CheckRedirect(req_.url, *next, credentials); !s) return Fail(wrap(s.error()));
    req_.url = std::move(*next);
    return std::nullopt;
  }

 private:
  Error failure(std::string_view what) const {
    return Error(Cat(firstMethod_, " ", text::Quote(firstURL_), ": ", what));
  }
  Error wrap(const Error& e) const {
    return Error::Wrap(Cat(firstMethod_, " ", text::Quote(firstURL_), ": "), e);
  }

  HTTPRequest req_;
  const std::string firstURL_;
  const std::string firstMethod_;
  const std::chrono::milliseconds limit_;
  const int64_t bodyCap_;
  const Clock::time_point deadline_;
  int redirects_ = 0;
};

HTTPConnection& connectionOf(Client& c) {
  if (!c.HTTP) c.HTTP = std::make_shared<HTTPConnection>();
  return *c.HTTP;
}

Result<HTTPResponse> roundTrip(Client& c, const HTTPRequest& req) {
  if (c.RoundTrip) return c.RoundTrip(req);
  return connectionOf(c).RoundTrip(req);
}

// Follows an exchange to its end, one hop after another.
Result<HTTPResponse> follow(Client& c, Exchange& x) {
  for (;;) {
    KS_TRY(req, x.Next());
    if (std::optional<Result<HTTPResponse>> done = x.Take(roundTrip(c, *req)))
      return std::move(*done);
  }
}

// Sends a request and follows redirects by the URL rules, within one time limit.
Result<HTTPResponse> send(Client& c, HTTPRequest req) {
  Exchange x(c, std::move(req));
  return follow(c, x);
}

// Sends two requests at once and follows the redirects of each, first's before second's.
std::pair<Result<HTTPResponse>, Result<HTTPResponse>> sendBoth(Client& c, HTTPRequest first,
                                                               HTTPRequest second) {
  Exchange a(c, std::move(first));
  Exchange b(c, std::move(second));
  Result<const HTTPRequest*> ra = a.Next();
  Result<const HTTPRequest*> rb = b.Next();
  if (!ra || !rb) return {follow(c, a), follow(c, b)};
  std::pair<Result<HTTPResponse>, Result<HTTPResponse>> answers;
  if (c.RoundTrip) {
    answers = {c.RoundTrip(**ra), c.RoundTrip(**rb)};
  } else {
    answers = connectionOf(c).RoundTripBoth(**ra, **rb);
  }
  std::optional<Result<HTTPResponse>> da = a.Take(std::move(answers.first));
  Result<HTTPResponse> doneA = da ? std::move(*da) : follow(c, a);
  std::optional<Result<HTTPResponse>> db = b.Take(std::move(answers.second));
  Result<HTTPResponse> doneB = db ? std::move(*db) : follow(c, b);
  return {std::move(doneA), std::move(doneB)};
}

}  // namespace

namespace {

HTTPRequest requestTo(std::string_view baseURL, std::string_view method, std::string_view path,
                      std::string_view token, std::optional<std::string_view> encodedBody) {
  HTTPRequest req;
  req.method = std::string(method);
  req.url = Cat(baseURL, path);
  if (encodedBody) {
    req.body = encodedBody;
    req.contentType = "application/json";
  }
  if (!token.empty()) {
    req.authorization.reserve(7 + token.size());
    req.authorization.append("Bearer ").append(token);
  }
  // Token requests (login, refresh, logout) are sent exactly once: a refresh token used
  // twice may be refused, or rotate the login away from this client.
  req.fresh = path.starts_with("/v1/auth/");
  req.bodyCap = bodyCapFor(path);
  return req;
}

// What an answer means: success (its body given to dest), an APIError, or ErrOffline.
Status answerOf(Result<HTTPResponse> resp, const Decoder& dest) {
  if (!resp) return Fail(offline(resp.error()));

  if (resp->status < 400) {
    if (!dest || resp->body.empty()) return Ok();
    Result<json::Value> v = json::Parse(resp->body);
    if (!v) return formatError(v.error());
    if (Status s = dest(*v); !s) return formatError(s.error());
    return Ok();
  }
  std::string code, message;
  if (Result<json::Value> v = json::Parse(resp->body); v && v->IsObject()) {
    if (const json::Value* m = v->Find("code"); m != nullptr && m->IsString())
      code = m->AsString().view();
    if (const json::Value* m = v->Find("message"); m != nullptr && m->IsString())
      message = m->AsString().view();
  }
  return Fail(NewAPIError(resp->status, std::move(code), std::move(message)));
}

}  // namespace

Status rawEncoded(Client& c, std::string_view baseURL, std::string_view method,
                  std::string_view path, std::string_view token,
                  std::optional<std::string_view> encodedBody, const Decoder& dest) {
  KS_CHECK(CheckServerURL(baseURL));
  return answerOf(send(c, requestTo(baseURL, method, path, token, encodedBody)), dest);
}

Status raw(Client& c, std::string_view baseURL, std::string_view method, std::string_view path,
           std::string_view token, const json::Value* body, const Decoder& dest) {
  if (body == nullptr) return rawEncoded(c, baseURL, method, path, token, std::nullopt, dest);
  // Bodies carry the refresh token.
  SecretString encoded;
  json::SecretWriter w(encoded, /*indent=*/false);
  w.Write(*body, /*sortKeys=*/true);
  return rawEncoded(c, baseURL, method, path, token, encoded.view(), dest);
}

namespace {

// True when less than a minute is left until t (also when it has passed or is unset).
bool expiresWithinAMinute(const Client& c, const ks::Time& t) {
  const ks::Time now = c.Now();
  const int64_t secs = t.sec - now.sec;
  if (secs < 59) return true;
  if (secs > 60) return false;
  const int64_t nanos = secs * 1000000000LL + (t.nsec - now.nsec);
  return nanos < 60LL * 1000000000LL;
}

bool isStatus(const Error& e, int status) {
  const APIError* a = e.As<APIError>();
  return a != nullptr && a->Status == status;
}

}  // namespace

Status Do(Client& c, std::string_view method, std::string_view path, const json::Value* body,
          const Decoder& dest) {
  if (!c.LoggedIn()) return Fail(ErrNotLoggedIn);
  if (expiresWithinAMinute(c, c.Cfg.ExpiresAt)) KS_CHECK(refresh(c));
  Status s = raw(c, c.Cfg.Server, method, path, c.Cfg.AccessToken, body, dest);
  if (!s && isStatus(s.error(), 401)) {
    KS_CHECK(refresh(c));
    return raw(c, c.Cfg.Server, method, path, c.Cfg.AccessToken, body, dest);
  }
  return s;
}

namespace {

// DoRecord's decoder: an empty success answer is no record.
Status recordAnswer(const std::function<Status(const Decoder&)>& ask, const Decoder& dest) {
  bool decoded = false;
  KS_CHECK(ask([&decoded, &dest](const json::Value& v) {
    decoded = true;
    return dest(v);
  }));
  if (!decoded) return formatError(Error(std::string(kEmptyAnswerText)));
  return Ok();
}

// One GET of a record with the stored access token, no refresh.
Status getRecord(Client& c, std::string_view path, const Decoder& dest) {
  return recordAnswer(
      [&](const Decoder& d) {
        return raw(c, c.Cfg.Server, "GET", path, c.Cfg.AccessToken, nullptr, d);
      },
      dest);
}

// Two GETs of records sent at once with the stored access token, no refresh.
std::pair<Status, Status> getRecordsAtOnce(Client& c, std::string_view first,
                                           const Decoder& firstDest, std::string_view second,
                                           const Decoder& secondDest) {
  if (Status s = CheckServerURL(c.Cfg.Server); !s) return {s, s};
  auto answers = sendBoth(c, requestTo(c.Cfg.Server, "GET", first, c.Cfg.AccessToken, std::nullopt),
                          requestTo(c.Cfg.Server, "GET", second, c.Cfg.AccessToken, std::nullopt));
  Status a = recordAnswer([&](const Decoder& d) { return answerOf(std::move(answers.first), d); },
                          firstDest);
  Status b = recordAnswer([&](const Decoder& d) { return answerOf(std::move(answers.second), d); },
                          secondDest);
  return {std::move(a), std::move(b)};
}

}  // namespace

Status DoRecord(Client& c, std::string_view method, std::string_view path, const json::Value* body,
                const Decoder& dest) {
  return recordAnswer([&](const Decoder& d) { return Do(c, method, path, body, d); }, dest);
}

Status DoRecordsAtOnce(Client& c, std::string_view first, const Decoder& firstDest,
                       const std::function<Status()>& checkFirst, std::string_view second,
                       const Decoder& secondDest) {
  if (!c.LoggedIn()) return Fail(ErrNotLoggedIn);
  if (expiresWithinAMinute(c, c.Cfg.ExpiresAt)) KS_CHECK(refresh(c));
  auto [a, b] = getRecordsAtOnce(c, first, firstDest, second, secondDest);
  if (!a && isStatus(a.error(), 401)) {
    KS_CHECK(refresh(c));
    if (b) {
      a = getRecord(c, first, firstDest);
    } else {
      // The second answer was given to the token just replaced: it is asked for again.
      std::tie(a, b) = getRecordsAtOnce(c, first, firstDest, second, secondDest);
    }
  }
  KS_CHECK(a);
  KS_CHECK(checkFirst());
  if (!b && isStatus(b.error(), 401)) {
    KS_CHECK(refresh(c));
    return getRecord(c, second, secondDest);
  }
  return b;
}

Status RequireSession(const Session& s) {
  if (s.User.ID.empty()) return formatError(Error("缺少 user.id"));
  if (s.AccessToken.empty()) return formatError(Error("缺少 access_token"));
  if (s.RefreshToken.empty()) return formatError(Error("缺少 refresh_token"));
  return Ok();
}

Status FromJSON(const json::Value& v, Session& s) {
  KS_CHECK(json::RequireObject(v));
  KS_TRY(user, json::GetObject(v, "user"));
  if (user != nullptr) {
    KS_CHECK(json::GetString(*user, "id", s.User.ID));
    KS_CHECK(json::GetString(*user, "email", s.User.Email));
  }
  KS_CHECK(json::GetString(v, "access_token", s.AccessToken));
  KS_CHECK(json::GetString(v, "refresh_token", s.RefreshToken));
  KS_CHECK(json::GetTime(v, "expires_at", s.ExpiresAt));
  return Ok();
}

Status refresh(Client& c) {
  const json::Value body = json::Value::Object({
      {"device", json::Value::String(device())},
      {"refresh_token", json::Value::String(c.Cfg.RefreshToken)},
  });
  Session s;
  Status st = raw(c, c.Cfg.Server, "POST", "/v1/auth/refresh", "", &body,
                  [&s](const json::Value& v) { return FromJSON(v, s); });
  if (!st) {
    if (isStatus(st.error(), 401)) return Fail(ErrNotLoggedIn);
    return st;
  }
  KS_CHECK(RequireSession(s));
  return applySession(c, s.User.ID, s.User.Email, s.AccessToken, s.RefreshToken, s.ExpiresAt);
}

Status applySession(Client& c, std::string_view userID, std::string_view email,
                    std::string_view accessToken, std::string_view refreshToken,
                    const ks::Time& expiresAt) {
  c.Cfg.UserID = std::string(userID);
  c.Cfg.Email = std::string(email);
  c.Cfg.AccessToken = accessToken;
  c.Cfg.RefreshToken = refreshToken;
  c.Cfg.ExpiresAt = expiresAt;
  return c.saveConfig();
}

std::string device() {
  const std::string base = Cat("kestrova CLI ", platform::kOSName);
  const std::string hostname = platform::Hostname();
  const std::string_view host = text::TrimSpace(hostname);
  if (host.empty()) return base;
  return Cat(base, " ", host);
}

}  // namespace ks::vaultclient
