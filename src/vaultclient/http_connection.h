// One HTTP connection to the vault service on libcurl: the request and answer of one
// exchange, the handles whose connections every request of a command reuses, libcurl's
// memory wiped as it is given back, and the trust store of its TLS connections.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/secret.h"

namespace ks::vaultclient {

// A response body is read up to this many bytes; the rest is never read.
inline constexpr int64_t kMaxResponseBody = 134217728;
// Total time for one request: connection, redirects and the response body together.
inline constexpr std::chrono::milliseconds kRequestTimeout{30000};

// One HTTP exchange as the transport sends it: no redirect is followed at this level.
struct HTTPRequest {
  std::string method;
  std::string url;
  std::optional<std::string_view> body;  // sent as is; absent: no body
  std::string contentType;               // empty: no Content-Type header
  SecretString authorization;            // empty: no Authorization header
  std::chrono::milliseconds timeout{kRequestTimeout};
  int64_t bodyCap = kMaxResponseBody;
  // On a connection of its own, closed after the answer: a request that must not be sent
  // twice (libcurl resends a request whose reused connection died before any answer).
  bool fresh = false;
};

struct HTTPResponse {
  int status = 0;
  SecretString body;     // at most bodyCap bytes (answers carry tokens)
  std::string location;  // the Location header, if any
};

// One round trip: a request sent and its answer read, or the failure of the transport.
using RoundTripper = std::function<Result<HTTPResponse>(const HTTPRequest&)>;

// The libcurl handles of a command, whose connections are kept open and reused for every
// request of the command, so that a TLS connection to the server is opened once. TLS peer
// and host verification are always on, against the system's trust store and SSL_CERT_FILE /
// SSL_CERT_DIR when set; proxies come from the environment, but loopback addresses never go
// through one.
class HTTPConnection {
 public:
  HTTPConnection();
  ~HTTPConnection();
  HTTPConnection(const HTTPConnection&) = delete;
  HTTPConnection& operator=(const HTTPConnection&) = delete;

  // Sends one request and reads its response. A failure is the transport's own error (no
  // response: name lookup, connection, TLS, time limit, a body that breaks off); a body cut
  // at the cap is not a failure.
  Result<HTTPResponse> RoundTrip(const HTTPRequest& req);
  // Sends two requests at once (on two connections unless the server multiplexes) and reads
  // both answers; each result as RoundTrip would give it.
  std::pair<Result<HTTPResponse>, Result<HTTPResponse>> RoundTripBoth(const HTTPRequest& first,
                                                                      const HTTPRequest& second);

  // The trust anchors its TLS connections share (made at the first handshake).
  struct Trust;

 private:
  void* multi_ = nullptr;                           // CURLM*: its pool holds the connections
  std::array<void*, 2> handles_{nullptr, nullptr};  // CURL*
  std::unique_ptr<Trust> trust_;
};

}  // namespace ks::vaultclient
