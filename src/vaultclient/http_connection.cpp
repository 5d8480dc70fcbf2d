// The HTTP connection on libcurl: its handles, its memory, its trust store and one transfer
// (or two at once). No redirect is followed here: the API layer checks every hop first.
#include "vaultclient/http_connection.h"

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

#include "base/strings.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/memory.h"
#include "vaultcrypto/envelope.h"

namespace ks::vaultclient {

namespace {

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

}  // namespace ks::vaultclient
