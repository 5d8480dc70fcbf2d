// The service's HTTP behaviour, apart from the HTTP library: the vault API under /v1/ and
// the test controls under /_control/, as functions from a request to an answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state.h"

namespace ks::lvs {

struct Request {
  std::string method;
  std::string path;   // without the query
  std::string query;  // the raw text after "?", if any
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string remoteAddr;
};

struct Answer {
  int status = 200;
  std::string body;  // empty for 204
  std::string contentType = "application/json";
  std::string location;  // the Location header; empty: none
};

// True for 127.0.0.0/8 and ::1, also in their IPv4-mapped form.
bool IsLoopback(std::string_view addr);

class Handlers {
 public:
  // onStop is called (once per request to /_control/stop) after the answer is made.
  Handlers(State& st, std::function<void()> onStop) : st_(st), onStop_(std::move(onStop)) {}

  // Milliseconds to wait before answering this request (a delay rule it uses up), or 0.
  int64_t TakeDelay(const Request& r);

  // The fault planned for this request (a rule it uses up), or FaultKind::None. A key
  // rotation is done here, before the request is served, and reported as None.
  FaultKind TakeFault(const Request& r);

  // Serves one request. On the plain control listener (controlOnly) only /_control/ answers.
  Answer Serve(const Request& r, bool controlOnly);

 private:
  Answer api(const Request& r);
  Answer control(const Request& r);

  State& st_;
  std::function<void()> onStop_;
};

}  // namespace ks::lvs
