// The transport on libcurl. Redirects are followed here rather than by libcurl so that every
// hop can be checked against the URL rules before anything is sent to it.
#include "vaultclient/transport.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>

#include "base/secret.h"
#include "base/strings.h"
#include "base/text.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/memory.h"
#include "platform/os.h"
#include "vaultcrypto/envelope.h"

namespace ks::vaultclient {

namespace {

int64_t gBodyCap = kMaxResponseBody;
std::chrono::milliseconds gTimeout = kRequestTimeout;
RoundTripper gRoundTripper;

// Loopback addresses are always reached directly, whatever the proxy settings say.
constexpr std::string_view kNoProxyLoopback = "localhost,127.0.0.0/8,::1";

// libcurl's own memory, wiped as it is given back: its request buffers hold the
// Authorization line and its receive buffers the answers, tokens and records included.
void wipingFree(void* p) {
  WipeMemory(p, platform::AllocatedSize(p));
  std::free(p);
}

void* wipingMalloc(size_t n) { return std::malloc(n); }

void* wipingCalloc(size_t count, size_t n) { return std::calloc(count, n); }

void* wipingRealloc(void* p, size_t n) {
  const size_t old = platform::AllocatedSize(p);
  if (p == nullptr || old == 0) return std::realloc(p, n);
  if (n <= old) return p;  // still fits in place
  void* q = std::malloc(n);
  if (q == nullptr) return nullptr;
  std::memcpy(q, p, old);
  wipingFree(p);
  return q;
}

char* wipingStrdup(const char* s) {
  const size_t n = std::strlen(s) + 1;
  auto* p = static_cast<char*>(std::malloc(n));
  if (p != nullptr) std::memcpy(p, s, n);
  return p;
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init_mem(CURL_GLOBAL_DEFAULT, wipingMalloc, wipingFree, wipingRealloc, wipingStrdup,
                         wipingCalloc);
  });
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

// A parsed URL (curl's URL API), freed when it dies.
class URL {
 public:
  URL() : h_(curl_url()) {}
  ~URL() { curl_url_cleanup(h_); }
  URL(const URL&) = delete;
  URL& operator=(const URL&) = delete;

  CURLUcode Set(std::string_view url) {
    if (h_ == nullptr) return CURLUE_OUT_OF_MEMORY;
    return curl_url_set(h_, CURLUPART_URL, std::string(url).c_str(), 0);
  }
  // The part, or "" when the URL has none.
  std::string Get(CURLUPart part, unsigned flags = 0) const {
    char* p = nullptr;
    if (h_ == nullptr || curl_url_get(h_, part, &p, flags) != CURLUE_OK || p == nullptr) return "";
    std::string out(p);
    curl_free(p);
    return out;
  }

 private:
  CURLU* h_;
};

Error parseError(std::string_view url, CURLUcode rc) {
  return Error(Cat("parse ", text::Quote(url), ": ", curl_url_strerror(rc)));
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
  std::string Text() const { return Cat(scheme, "://", host, ":", port); }
};

Result<Origin> originOf(std::string_view url) {
  URL u;
  if (CURLUcode rc = u.Set(url); rc != CURLUE_OK) return Fail(parseError(url, rc));
  return Origin{lowerASCII(u.Get(CURLUPART_SCHEME)), lowerASCII(u.Get(CURLUPART_HOST)),
                u.Get(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

bool parseIPv4(std::string_view s, std::array<int, 4>& out) {
  std::vector<std::string_view> parts = Split(s, ".");
  if (parts.size() != 4) return false;
  for (size_t i = 0; i < 4; i++) {
    if (parts[i].empty() || parts[i].size() > 3) return false;
    for (char ch : parts[i]) {
      if (ch < '0' || ch > '9') return false;
    }
    std::optional<int64_t> v = ParseInt(parts[i]);
    if (!v || *v > 255) return false;
    out[i] = static_cast<int>(*v);
  }
  return true;
}

// Reads the hexadecimal groups of an IPv6 address text (no zone, no embedded IPv4).
bool parseIPv6(std::string_view s, std::array<uint16_t, 8>& out) {
  out.fill(0);
  auto readGroups = [](std::string_view part, std::vector<uint16_t>& groups) {
    if (part.empty()) return true;
    for (std::string_view g : Split(part, ":")) {
      if (g.empty() || g.size() > 4) return false;
      uint32_t v = 0;
      for (char ch : g) {
        const int d = HexDigit(ch);
        if (d < 0) return false;
        v = v * 16 + static_cast<uint32_t>(d);
      }
      groups.push_back(static_cast<uint16_t>(v));
    }
    return true;
  };
  std::vector<uint16_t> head, tail;
  size_t gap = s.find("::");
  if (gap == std::string_view::npos) {
    if (!readGroups(s, head) || head.size() != 8) return false;
  } else {
    if (s.find("::", gap + 1) != std::string_view::npos) return false;
    if (!readGroups(s.substr(0, gap), head) || !readGroups(s.substr(gap + 2), tail)) return false;
    if (head.size() + tail.size() > 7) return false;
  }
  for (size_t i = 0; i < head.size(); i++) out[i] = head[i];
  for (size_t i = 0; i < tail.size(); i++) out[8 - tail.size() + i] = tail[i];
  return true;
}

// What libcurl should not send through a proxy: loopback, plus the environment's list.
std::string noProxyList() {
  std::optional<std::string> env = platform::Getenv("no_proxy");
  if (!env || env->empty()) env = platform::Getenv("NO_PROXY");
  if (!env || env->empty()) return std::string(kNoProxyLoopback);
  if (text::TrimSpace(*env) == "*") return "*";
  return Cat(kNoProxyLoopback, ",", *env);
}

// libcurl does not read SSL_CERT_FILE or SSL_CERT_DIR itself; OpenSSL's default paths do,
// falling back to the system's trust store.
// Looks an issuer up in OpenSSL's default bundle file (SSL_CERT_FILE, or the file OpenSSL was
// built with), which is read whole, into the store, the first time the lookup is asked.
int lookUpInDefaultFile(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                        X509_OBJECT* ret) {
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (X509_LOOKUP_get_method_data(lookup) == nullptr) {
    // Marked first, so that a file that fails to load is not read again for every issuer.
    X509_LOOKUP_set_method_data(lookup, store);
    X509_LOOKUP* file = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    if (file != nullptr) X509_LOOKUP_load_file(file, nullptr, X509_FILETYPE_DEFAULT);
    ERR_clear_error();  // a missing or partly unreadable bundle is no error, as for OpenSSL
  }
  if (type != X509_LU_X509 || X509_STORE_lock(store) != 1) return 0;
  X509* found = nullptr;
  if (X509_OBJECT* obj =
          X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), type, name)) {
    found = X509_OBJECT_get0_X509(obj);
  }
  int ok = 0;
  // The caller takes its own reference on what the lookup answers; the store keeps the one
  // that holds the certificate alive.
  if (found != nullptr && X509_OBJECT_set1_X509(ret, found) == 1) {
    X509_free(found);
    ok = 1;
  }
  X509_STORE_unlock(store);
  return ok;
}

}  // namespace

// The trust anchors of every TLS connection of one HTTPConnection, made at its first
// handshake: the anchors of SSL_CTX_set_default_verify_paths (SSL_CERT_DIR and SSL_CERT_FILE
// honoured the same way), looked up in a cheaper order. The default directory's hashed names
// come first, so only the issuers a chain needs are read; the default bundle file is read
// only when the directory lacks an issuer. Reading a system bundle of some 150 certificates
// costs OpenSSL 3 more than the rest of a command, and the old way read it at every handshake.
struct HTTPConnection::Trust {
  X509_STORE* store = nullptr;
  X509_LOOKUP_METHOD* lazyFile = nullptr;
  ~Trust() {
    X509_STORE_free(store);  // before the method its lookups use
    if (lazyFile != nullptr) X509_LOOKUP_meth_free(lazyFile);
  }

  // The store for ctx, carrying the verification flags libcurl gave ctx's own store.
  X509_STORE* For(SSL_CTX* ctx) {
    if (store == nullptr && !make()) return nullptr;
    const X509_VERIFY_PARAM* given = X509_STORE_get0_param(SSL_CTX_get_cert_store(ctx));
    if (X509_STORE_set_flags(store, X509_VERIFY_PARAM_get_flags(given)) != 1) return nullptr;
    return store;
  }

 private:
  bool make() {
    X509_STORE* s = X509_STORE_new();
    if (s == nullptr) return false;
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("kestrova default bundle, read on demand");
    X509_LOOKUP* dir = X509_STORE_add_lookup(s, X509_LOOKUP_hash_dir());
    bool ok = m != nullptr && dir != nullptr &&
              X509_LOOKUP_meth_set_get_by_subject(m, &lookUpInDefaultFile) == 1;
    if (ok) X509_LOOKUP_add_dir(dir, nullptr, X509_FILETYPE_DEFAULT);
    ok = ok && X509_STORE_add_lookup(s, m) != nullptr;
    X509_LOOKUP* uri = ok ? X509_STORE_add_lookup(s, X509_LOOKUP_store()) : nullptr;
    if (uri != nullptr) X509_LOOKUP_add_store(uri, nullptr);
    ERR_clear_error();
    if (!ok || uri == nullptr) {
      X509_STORE_free(s);
      if (m != nullptr) X509_LOOKUP_meth_free(m);
      return false;
    }
    store = s;
    lazyFile = m;
    return true;
  }
};

namespace {

CURLcode useTrust(CURL*, void* sslCtx, void* trust) {
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  X509_STORE* store = static_cast<HTTPConnection::Trust*>(trust)->For(ctx);
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(ctx, store);
  return CURLE_OK;
}

struct BodySink {
  SecretString body;
  size_t cap = 0;
  bool capped = false;
};

// Takes response bytes up to the cap. At the cap it takes what fits and returns a short
// count, which makes libcurl stop reading; the caller treats that stop as the body's end.
size_t onBody(char* data, size_t size, size_t n, void* userdata) {
  auto* sink = static_cast<BodySink*>(userdata);
  const size_t len = size * n;
  const size_t room = sink->cap - sink->body.size();
  if (len <= room) {
    sink->body.append(data, len);
    return len;
  }
  sink->body.append(data, room);
  sink->capped = true;
  return room;
}

// The request's header lines. libcurl copies each line into the list; the copies are wiped
// before the list is freed, since one of them carries the access token.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() {
    for (curl_slist* l = list; l != nullptr; l = l->next) WipeMemory(l->data, std::strlen(l->data));
    curl_slist_free_all(list);
  }
  bool Add(std::string_view line) {
    const SecretString text(line);
    curl_slist* next = curl_slist_append(list, text.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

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

// The time limit of one request: kRequestTimeout, or less in a test (see
// kTestRequestTimeoutEnv and SetRequestTimeoutForTest).
std::chrono::milliseconds timeLimit() {
  static const std::chrono::milliseconds fromEnv = [] {
    const std::optional<int64_t> ms =
        ParseInt(platform::Getenv(std::string(kTestRequestTimeoutEnv)).value_or(""));
    if (!ms || *ms <= 0 || *ms >= kRequestTimeout.count()) return kRequestTimeout;
    return std::chrono::milliseconds(*ms);
  }();
  return std::min(gTimeout, fromEnv);
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request and the redirects it is sent on to, within one time limit.
class Exchange {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Exchange(HTTPRequest req)
      : req_(std::move(req)),
        firstURL_(req_.url),
        firstMethod_(req_.method),
        limit_(timeLimit()),
        deadline_(Clock::now() + limit_) {}

  // The next hop to send, with the time left; an error once the time is up.
  Result<const HTTPRequest*> Next() {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) {
      return Fail(failure(Cat("timed out after ", limit_.count(), " milliseconds")));
    }
    req_.timeout = left;
    req_.bodyCap = std::min(req_.bodyCap, gBodyCap);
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
  const Clock::time_point deadline_;
  int redirects_ = 0;
};

HTTPConnection& connectionOf(Client& c) {
  if (!c.HTTP) c.HTTP = std::make_shared<HTTPConnection>();
  return *c.HTTP;
}

Result<HTTPResponse> roundTrip(Client& c, const HTTPRequest& req) {
  if (gRoundTripper) return gRoundTripper(req);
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
  Exchange x(std::move(req));
  return follow(c, x);
}

// Sends two requests at once and follows the redirects of each, first's before second's.
std::pair<Result<HTTPResponse>, Result<HTTPResponse>> sendBoth(Client& c, HTTPRequest first,
                                                               HTTPRequest second) {
  Exchange a(std::move(first));
  Exchange b(std::move(second));
  Result<const HTTPRequest*> ra = a.Next();
  Result<const HTTPRequest*> rb = b.Next();
  if (!ra || !rb) return {follow(c, a), follow(c, b)};
  std::pair<Result<HTTPResponse>, Result<HTTPResponse>> answers;
  if (gRoundTripper) {
    answers = {gRoundTripper(**ra), gRoundTripper(**rb)};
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

void SetResponseBodyCapForTest(int64_t cap) { gBodyCap = cap > 0 ? cap : kMaxResponseBody; }
void SetRequestTimeoutForTest(std::chrono::milliseconds timeout) {
  gTimeout = timeout.count() > 0 ? timeout : kRequestTimeout;
}
void SetRoundTripForTest(RoundTripper rt) { gRoundTripper = std::move(rt); }

namespace {

// What one transfer of a handle needs while it runs: its options point into it.
struct Transfer {
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  BodySink sink;
  HeaderList headers;
  std::string noProxy;
};

// Sets the handle up for one request. A reset clears the options of the previous request;
// the connections stay open in the multi handle's pool.
Status setUp(CURL* h, const HTTPRequest& req, Transfer& t, HTTPConnection::Trust& trust) {
  curl_easy_reset(h);
  t.sink.cap = req.bodyCap > 0 ? static_cast<size_t>(req.bodyCap) : 0;
  // No "Expect: 100-continue" round trip before a body.
  bool ok = t.headers.Add("Expect:");
  if (!req.contentType.empty()) {
    ok = ok && t.headers.Add(Cat("Content-Type: ", req.contentType));
  } else {
    // libcurl would label a POST body as a form; no body means no Content-Type at all.
    ok = ok && t.headers.Add("Content-Type:");
  }
  if (!req.authorization.empty()) {
    SecretString line("Authorization: ");
    line.append(req.authorization);
    ok = ok && t.headers.Add(line);
  }
  if (!ok) return Fail("out of memory");
  t.noProxy = noProxyList();

  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, value);
  };
  set(CURLOPT_URL, req.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, t.errbuf.data());
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  set(CURLOPT_FOLLOWLOCATION, 0L);
  if (req.fresh) {
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
  }
  set(CURLOPT_NOPROXY, t.noProxy.c_str());
  // The trust store hooks of libcurl over OpenSSL. libcurl over the system's own TLS library
  // (Schannel) has neither a CA directory nor an SSL_CTX, reports them as not built in, and
  // verifies against the system's trust store by itself.
  auto setTrust = [&](CURLoption opt, auto value) {
    if (rc != CURLE_OK) return;
    rc = curl_easy_setopt(h, opt, value);
    if (rc == CURLE_NOT_BUILT_IN) rc = CURLE_OK;
  };
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  setTrust(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
#if LIBCURL_VERSION_NUM >= 0x075700
  set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
#endif
  setTrust(CURLOPT_SSL_CTX_FUNCTION, &useTrust);
  setTrust(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&trust));
  set(CURLOPT_WRITEFUNCTION, &onBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t.sink));
  if (req.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    set(CURLOPT_POSTFIELDS, req.body->data());
  }
  set(CURLOPT_HTTPHEADER, t.headers.list);
  if (rc != CURLE_OK) return Fail(Cat("libcurl: ", curl_easy_strerror(rc)));
  return Ok();
}

// The answer of a finished transfer, or its failure.
Result<HTTPResponse> collect(CURL* h, CURLcode rc, Transfer& t) {
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.sink.capped)) {
    std::string detail =
        t.errbuf[0] != '\0' ? std::string(t.errbuf.data()) : curl_easy_strerror(rc);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    return Fail(detail);
  }
  HTTPResponse resp;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  resp.status = static_cast<int>(status);
  resp.body = std::move(t.sink.body);
  curl_header* location = nullptr;
  if (curl_easy_header(h, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK &&
      location != nullptr) {
    resp.location = location->value;
  }
  return resp;
}

// Runs the transfers of the handles together until all have ended; the result of each.
void runAll(CURLM* m, std::span<CURL* const> handles, std::span<CURLcode> results) {
  std::fill(results.begin(), results.end(), CURLE_FAILED_INIT);
  size_t added = 0;
  for (; added < handles.size(); added++) {
    if (curl_multi_add_handle(m, handles[added]) != CURLM_OK) break;
  }
  if (added == handles.size()) {
    int running = 1;
    while (running > 0) {
      if (curl_multi_perform(m, &running) != CURLM_OK) break;
      if (running > 0 && curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      for (size_t i = 0; i < handles.size(); i++) {
        if (msg->easy_handle == handles[i]) results[i] = msg->data.result;
      }
    }
  }
  for (size_t i = 0; i < added; i++) curl_multi_remove_handle(m, handles[i]);
}

}  // namespace

HTTPConnection::HTTPConnection() : trust_(std::make_unique<Trust>()) {
  globalInit();
  multi_ = curl_multi_init();
  for (void*& h : handles_) h = curl_easy_init();
}

HTTPConnection::~HTTPConnection() {
  for (void* h : handles_) {
    if (h != nullptr) curl_easy_cleanup(static_cast<CURL*>(h));
  }
  if (multi_ != nullptr) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

Result<HTTPResponse> HTTPConnection::RoundTrip(const HTTPRequest& req) {
  CURLM* m = static_cast<CURLM*>(multi_);
  CURL* h = static_cast<CURL*>(handles_[0]);
  if (m == nullptr || h == nullptr) return Fail("cannot start libcurl");
  Transfer t;
  KS_CHECK(setUp(h, req, t, *trust_));
  std::array<CURLcode, 1> rc{};
  runAll(m, std::span<CURL* const>(&h, 1), rc);
  return collect(h, rc[0], t);
}

std::pair<Result<HTTPResponse>, Result<HTTPResponse>> HTTPConnection::RoundTripBoth(
    const HTTPRequest& first, const HTTPRequest& second) {
  CURLM* m = static_cast<CURLM*>(multi_);
  const std::array<CURL*, 2> hs{static_cast<CURL*>(handles_[0]), static_cast<CURL*>(handles_[1])};
  if (m == nullptr || hs[0] == nullptr || hs[1] == nullptr) {
    return {Fail("cannot start libcurl"), Fail("cannot start libcurl")};
  }
  std::array<Transfer, 2> t;
  Status a = setUp(hs[0], first, t[0], *trust_);
  Status b = setUp(hs[1], second, t[1], *trust_);
  if (!a || !b) {
    Result<HTTPResponse> ra = a ? RoundTrip(first) : Result<HTTPResponse>(Fail(a.error()));
    Result<HTTPResponse> rb = b ? RoundTrip(second) : Result<HTTPResponse>(Fail(b.error()));
    return {std::move(ra), std::move(rb)};
  }
  std::array<CURLcode, 2> rc{};
  runAll(m, hs, rc);
  return {collect(hs[0], rc[0], t[0]), collect(hs[1], rc[1], t[1])};
}

void WarmUp() {
  globalInit();
  vaultcrypto::WarmUp();
  // The first TLS context fills the tables every later one reads (ciphers, groups,
  // signature schemes); this one is thrown away.
  SSL_CTX_free(SSL_CTX_new(TLS_client_method()));
  ERR_clear_error();
}

bool IsLoopbackHost(std::string_view host) {
  std::string h = lowerASCII(host);
  if (h == "localhost") return true;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  std::array<int, 4> v4{};
  if (parseIPv4(h, v4)) return v4[0] == 127;
  std::array<uint16_t, 8> v6{};
  if (parseIPv6(h, v6)) {
    for (size_t i = 0; i < 7; i++) {
      if (v6[i] != 0) return false;
    }
    return v6[7] == 1;
  }
  return false;
}

Status CheckServerURL(std::string_view url) {
  const size_t sep = url.find("://");
  const std::string scheme = sep == std::string_view::npos ? "" : lowerASCII(url.substr(0, sep));
  if (scheme != "https" && scheme != "http") return Fail(std::string(kInsecureServerText));
  URL u;
  if (CURLUcode rc = u.Set(url); rc != CURLUE_OK) {
    if (scheme == "http") return Fail(std::string(kInsecureServerText));
    return Fail(parseError(url, rc));
  }
  if (scheme == "http" && !IsLoopbackHost(u.Get(CURLUPART_HOST))) {
    return Fail(std::string(kInsecureServerText));
  }
  return Ok();
}

Result<std::string> ResolveLocation(std::string_view requestURL, std::string_view location) {
  URL u;
  if (CURLUcode rc = u.Set(requestURL); rc != CURLUE_OK) return Fail(parseError(requestURL, rc));
  if (CURLUcode rc = u.Set(location); rc != CURLUE_OK) {
    return Fail(Cat("bad redirect location: ", curl_url_strerror(rc)));
  }
  std::string out = u.Get(CURLUPART_URL);
  if (out.empty()) return Fail("bad redirect location");
  return out;
}

Status CheckRedirect(std::string_view from, std::string_view to, bool carriesCredentials) {
  KS_TRY(a, originOf(from));
  Result<Origin> b = originOf(to);
  if (!b) return Fail(Cat("refused redirect: ", text::Escape(b.error().Text())));
  // The target comes from the server's Location header.
  const std::string target = text::Escape(b->Text());
  if (!CheckServerURL(to)) return Fail(Cat("refused redirect to ", target, ": not https"));
  if (a.scheme == "https" && b->scheme != "https") {
    return Fail(Cat("refused redirect to ", target, ": leaves https"));
  }
  if (carriesCredentials && !(a == *b)) {
    return Fail(Cat("refused redirect to ", target, ": another origin"));
  }
  return Ok();
}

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
bool expiresWithinAMinute(const ks::Time& t) {
  const ks::Time now = platform::Now();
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
  if (expiresWithinAMinute(c.Cfg.ExpiresAt)) KS_CHECK(refresh(c));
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
  if (expiresWithinAMinute(c.Cfg.ExpiresAt)) KS_CHECK(refresh(c));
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
