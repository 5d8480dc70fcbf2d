// local-vault-service: an in-memory stand-in for the vault service for end-to-end tests,
// benchmarks and the demo. Loads a seed file, listens (HTTP or HTTPS) on loopback, writes
// its base URL to a port file once it accepts connections, and serves until SIGTERM,
// SIGINT, POST /_control/stop or the appearance of the --stop-file.
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "handlers.h"
#include "seed.h"
#include "state.h"
#include "tls.h"

namespace ks::lvs {
namespace {

constexpr const char* kUsage =
    "usage: local-vault-service --seed FILE [--listen 127.0.0.1] [--port 0] [--tls]\n"
    "         [--cert FILE --key FILE] [--ca-out FILE] [--port-file FILE]\n"
    "         [--control-port-file FILE] [--token-ttl SECONDS] [--refresh-grace SECONDS]\n"
    "         [--cert-name NAME] [--stop-file FILE] [--stderr-file FILE] [--exit-file FILE]\n"
    "         [--keep-running]\n";

struct Options {
  std::string seed;
  std::string listen = "127.0.0.1";
  int64_t port = 0;
  bool tls = false;
  // Keeps serving after the process that started it ends (a service started by hand in a
  // terminal of its own, for a person to try the client against).
  bool keepRunning = false;
  std::string cert, key, caOut, portFile, controlPortFile;
  // With the generated certificate: the one name it holds, in place of the loopback names
  // (for tests of the clients' host-name check).
  std::string certName;
  // Stops when this file appears (checked every 50 ms): for a parent that cannot signal.
  std::string stopFile;
  // Messages go to this file instead of standard error; the exit status is written to the
  // exit file as the service ends (for a parent that cannot wait for it).
  std::string stderrFile, exitFile;
  int64_t tokenTTL = 3600;
  int64_t refreshGrace = 30;
};

Result<Options> parseArgs(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    std::optional<std::string> inlineValue;
    if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = a.substr(eq + 1);
      a = a.substr(0, eq);
    }
    if (a == "--tls") {
      if (inlineValue) return Fail("--tls takes no value");
      o.tls = true;
      continue;
    }
    if (a == "--keep-running") {
      if (inlineValue) return Fail("--keep-running takes no value");
      o.keepRunning = true;
      continue;
    }
    auto value = [&]() -> Result<std::string> {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) return Fail(Cat(a, " needs a value"));
      return args[++i];
    };
    auto number = [&](int64_t& out) -> Status {
      KS_TRY(v, value());
      auto n = ParseInt(v);
      if (!n || *n < 0) return Fail(Cat(a, ": not a non-negative integer: ", v));
      out = *n;
      return Ok();
    };
    std::string* text = nullptr;
    if (a == "--seed") text = &o.seed;
    if (a == "--listen") text = &o.listen;
    if (a == "--cert") text = &o.cert;
    if (a == "--key") text = &o.key;
    if (a == "--ca-out") text = &o.caOut;
    if (a == "--port-file") text = &o.portFile;
    if (a == "--control-port-file") text = &o.controlPortFile;
    if (a == "--cert-name") text = &o.certName;
    if (a == "--stop-file") text = &o.stopFile;
    if (a == "--stderr-file") text = &o.stderrFile;
    if (a == "--exit-file") text = &o.exitFile;
    if (text != nullptr) {
      KS_TRY(v, value());
      *text = v;
    } else if (a == "--port") {
      KS_CHECK(number(o.port));
      if (o.port > 65535) return Fail("--port: out of range");
    } else if (a == "--token-ttl") {
      KS_CHECK(number(o.tokenTTL));
    } else if (a == "--refresh-grace") {
      KS_CHECK(number(o.refreshGrace));
    } else {
      return Fail(Cat("unknown argument ", args[i]));
    }
  }
  if (o.seed.empty()) return Fail("--seed is required");
  if (o.cert.empty() != o.key.empty()) return Fail("--cert and --key go together");
  if (!o.cert.empty()) o.tls = true;
  return o;
}

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(Cat("cannot read ", path));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Fail(Cat("cannot read ", path));
  return ss.str();
}

// Written to a temporary name and renamed, so a reader never sees half of it.
Status writeFileAtomic(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << data;
    out.close();
    if (!out) return Fail(Cat("cannot write ", tmp));
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return Fail(Cat("cannot rename to ", path));
  return Ok();
}

std::string baseURL(bool tls, const std::string& host, int port) {
  std::string h = host;
  if (h == "0.0.0.0") h = "127.0.0.1";
  if (h == "::") h = "::1";
  if (h.find(':') != std::string::npos) h = Cat("[", h, "]");
  return Cat(tls ? "https" : "http", "://", h, ":", port);
}

// Stopping: set by a signal, by /_control/stop, or at start-up failure; wakes delays.
std::mutex gStopMu;
std::condition_variable gStopCv;
std::atomic<bool> gStop{false};

void requestStop() {
  {
    std::lock_guard lock(gStopMu);
    gStop = true;
  }
  gStopCv.notify_all();
}

void sleepUnlessStopping(int64_t ms) {
  std::unique_lock lock(gStopMu);
  gStopCv.wait_for(lock, std::chrono::milliseconds(ms), [] { return gStop.load(); });
}

// The client ports of the connections whose request is being answered, from its routing until
// its answer is written (when the library calls the logger): the stop leaves them alone.
std::mutex gBusyMu;
std::multiset<int> gBusyPorts;

Request toRequest(const httplib::Request& req) {
  Request r;
  r.method = req.method;
  r.path = req.path;
  if (auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
  for (const auto& [k, v] : req.headers) {
    // The library adds the peer's and its own address as pseudo-headers.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
      continue;
    }
    r.headers.emplace_back(k, v);
  }
  r.body = req.body;
  r.remoteAddr = req.remote_addr;
  return r;
}

void setJSONError(httplib::Response& res, int status, const char* code, const char* message) {
  res.status = status;
  res.set_content(json::Encode(json::Value::Object({{"code", json::Value::String(code)},
                                                    {"message", json::Value::String(message)}})),
                  "application/json");
}

void configure(httplib::Server& svr, Handlers& handlers, bool controlOnly) {
  auto serve = [&svr, &handlers, controlOnly](const httplib::Request& req, httplib::Response& res) {
    Request r = toRequest(req);
    if (int64_t ms = handlers.TakeDelay(r); ms > 0) sleepUnlessStopping(ms);
    const FaultKind fault = handlers.TakeFault(r);
    // Dies as a killed service does: the request read, no answer, every connection closed.
    // The listening socket goes first, so that a client's new connection is refused rather
    // than accepted by the kernel and then reset as the process ends.
    if (fault == FaultKind::Die) {
      svr.stop();
      raise(SIGKILL);
    }
    Answer a = handlers.Serve(r, controlOnly);
    res.status = a.status;
    if (!a.location.empty()) res.set_header("Location", a.location);
    if (fault == FaultKind::Truncate) {
      // The whole length is announced, half the body is sent, then the connection is closed.
      auto body = std::make_shared<std::string>(std::move(a.body));
      res.set_content_provider(body->size(), a.contentType,
                               [body](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write(body->data(), body->size() / 2);
                                 return false;
                               });
      return;
    }
    if (a.status != 204 && a.status != 304) res.set_content(a.body, a.contentType);
  };
  // Any path: the handlers do their own routing, so every answer is one of theirs.
  const std::string all = "[\\s\\S]*";
  svr.Get(all, serve);
  svr.Post(all, serve);
  svr.Put(all, serve);
  svr.Delete(all, serve);
  svr.Patch(all, serve);
  svr.Options(all, serve);
  // Errors the library itself answers (malformed request, body too large) get a JSON body
  // too; answers made above already carry their Content-Type and are left alone.
  svr.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (res.has_header("Content-Type")) return httplib::Server::HandlerResponse::Unhandled;
        setJSONError(res, res.status, res.status == 404 ? "not_found" : "bad_request",
                     res.status == 404 ? "找不到" : "請求格式錯誤");
        return httplib::Server::HandlerResponse::Handled;
      }));
  svr.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        setJSONError(res, 500, "internal", "伺服器內部錯誤");
      });
  svr.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(gBusyMu);
    gBusyPorts.insert(req.remote_port);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  svr.set_logger([](const httplib::Request& req, const httplib::Response&) {
    std::lock_guard lock(gBusyMu);
    if (auto it = gBusyPorts.find(req.remote_port); it != gBusyPorts.end()) gBusyPorts.erase(it);
  });
  svr.set_payload_max_length(64u << 20);
  // Short idle keep-alive, so that a stop does not wait long for idle connections.
  svr.set_keep_alive_timeout(2);
  // Answers go out at once: with Nagle on, every request on a reused connection waits
  // for a delayed acknowledgement (about 40 ms).
  svr.set_tcp_nodelay(true);
}

// Binds and starts listening; returns the port.
Result<int> bindServer(httplib::Server& svr, const std::string& host, int64_t port) {
  if (port == 0) {
    int p = svr.bind_to_any_port(host);
    if (p <= 0) return Fail(Cat("cannot listen on ", host));
    return p;
  }
  if (!svr.bind_to_port(host, static_cast<int>(port))) {
    return Fail(Cat("cannot listen on ", host, ":", port));
  }
  return static_cast<int>(port);
}

// The local port of a connected (not listening) TCP socket, or -1 for any other descriptor;
// peer is set to the other end's port.
int connectionPort(int fd, int& peer) {
  int listening = 0;
  socklen_t len = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening != 0) {
    return -1;
  }
  sockaddr_storage addr{};
  len = sizeof addr;
  auto portOf = [](const sockaddr_storage& a) {
    if (a.ss_family == AF_INET)
      return int{ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port)};
    if (a.ss_family == AF_INET6) {
      return int{ntohs(reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port)};
    }
    return -1;
  };
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  const int port = portOf(addr);
  len = sizeof addr;
  if (port < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  peer = portOf(addr);
  return port;
}

// Ends the wait of every idle connection to these ports for a next request. The HTTP library
// waits out the whole keep-alive time of each idle connection before its stop returns, so a
// client that keeps its connections open (the tests' own, in the test process) would hold
// every stop that long. Shutting the read side wakes that wait with an end of input, and the
// library closes the connection. A connection whose request is being answered is left alone:
// the library stops writing to a socket it finds shut (the answer to /_control/stop itself).
void endIdleConnections(const std::vector<int>& ports) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = dirfd(dir);
  std::vector<int> fds;
  while (const dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == own) continue;
    fds.push_back(static_cast<int>(fd));
  }
  closedir(dir);
  std::lock_guard lock(gBusyMu);
  for (int fd : fds) {
    int peer = -1;
    const int port = connectionPort(fd, peer);
    if (port < 0 || gBusyPorts.count(peer) != 0) continue;
    for (int p : ports) {
      if (p == port) (void)shutdown(fd, SHUT_RD);
    }
  }
}

std::string gExitFile;

void recordExit(int code) {
  if (!gExitFile.empty()) (void)writeFileAtomic(gExitFile, Cat(code));
}

int run(int argc, char** argv) {
  // Stop signals are blocked here and taken by sigwait in one thread; every thread the HTTP
  // library starts inherits this mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto opts = parseArgs(argc, argv);
  if (!opts) {
    std::cerr << "local-vault-service: " << opts.error().Text() << "\n" << kUsage;
    return 2;
  }
  // A test that dies (or is killed) takes its service with it: SIGTERM when the parent ends.
  // Not for a parent that reads the exit file instead of waiting: that one is not the parent
  // the system knows (wine starts a host program through a process that ends at once), and
  // the end of that go-between would stop the service just started.
  if (opts->exitFile.empty() && !opts->keepRunning) prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (!opts->stderrFile.empty() && std::freopen(opts->stderrFile.c_str(), "w", stderr) == nullptr) {
    std::cerr << "local-vault-service: cannot write " << opts->stderrFile << "\n";
    return 2;
  }
  gExitFile = opts->exitFile;

  State st;
  st.tokenTTL = opts->tokenTTL;
  st.refreshGrace = opts->refreshGrace;
  {
    auto text = readFile(opts->seed);
    if (!text) {
      std::cerr << "local-vault-service: " << text.error().Text() << "\n";
      return 2;
    }
    // A seed of a hundred thousand items holds more values than a client's answer may.
    auto seed = json::Parse(*text, size_t{1} << 24);
    Status loaded = seed ? LoadSeed(st, *seed) : Status(std::unexpected(seed.error()));
    if (!loaded) {
      std::cerr << "local-vault-service: seed " << opts->seed << ": " << loaded.error().Text()
                << "\n";
      return 2;
    }
  }

  std::unique_ptr<httplib::Server> api;
  std::optional<TestCertificates> certs;
  if (opts->tls && !opts->cert.empty()) {
    api = std::make_unique<httplib::SSLServer>(opts->cert.c_str(), opts->key.c_str());
  } else if (opts->tls) {
    auto made = MakeTestCertificates(opts->listen, opts->certName);
    if (!made) {
      std::cerr << "local-vault-service: certificates: " << made.error().Text() << "\n";
      return 1;
    }
    certs = std::move(*made);
    api = std::make_unique<httplib::SSLServer>(certs->serverCert.get(), certs->serverKey.get());
    if (!opts->caOut.empty()) {
      if (auto s = writeFileAtomic(opts->caOut, certs->caPEM); !s) {
        std::cerr << "local-vault-service: " << s.error().Text() << "\n";
        return 1;
      }
    }
  } else {
    api = std::make_unique<httplib::Server>();
  }
  if (!api->is_valid()) {
    std::cerr << "local-vault-service: the TLS set-up failed\n";
    return 1;
  }

  Handlers handlers(st, requestStop);
  configure(*api, handlers, false);
  std::unique_ptr<httplib::Server> ctl;
  if (!opts->controlPortFile.empty()) {
    ctl = std::make_unique<httplib::Server>();
    configure(*ctl, handlers, true);
  }

  auto apiPort = bindServer(*api, opts->listen, opts->port);
  if (!apiPort) {
    std::cerr << "local-vault-service: " << apiPort.error().Text() << "\n";
    return 1;
  }
  // At most two listeners (API and control); fixed slots avoid a growing vector of threads.
  std::array<std::thread, 2> threads;
  threads[0] = std::thread([&] { api->listen_after_bind(); });
  std::string url = baseURL(opts->tls, opts->listen, *apiPort);
  std::vector<int> servedPorts{*apiPort};

  Status written = Ok();
  if (ctl) {
    auto ctlPort = bindServer(*ctl, "127.0.0.1", 0);
    if (!ctlPort) {
      written = Status(std::unexpected(ctlPort.error()));
    } else {
      threads[1] = std::thread([&] { ctl->listen_after_bind(); });
      servedPorts.push_back(*ctlPort);
      written = writeFileAtomic(opts->controlPortFile, baseURL(false, "127.0.0.1", *ctlPort));
    }
  }
  // The port file comes last: once it exists, everything else is ready, the listeners
  // included. A stop asked of a listener that has not started its loop yet does nothing, and
  // the loop would then run for ever.
  // (A listener whose loop ended at once is not waited for past ten seconds.)
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (const httplib::Server* s : {api.get(), ctl.get()}) {
    while (written && s != nullptr && !s->is_running() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (written && !opts->portFile.empty()) written = writeFileAtomic(opts->portFile, url);
  if (!written) {
    std::cerr << "local-vault-service: " << written.error().Text() << "\n";
    requestStop();
  } else {
    std::cerr << "local-vault-service: listening on " << url << "\n";
  }

  // One thread waits for SIGTERM or SIGINT; the main thread waits for any reason to stop.
  std::thread signalWaiter([&stopSignals] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    requestStop();
  });
  std::thread stopFileWatcher;
  if (!opts->stopFile.empty()) {
    stopFileWatcher = std::thread([path = opts->stopFile] {
      while (!gStop.load()) {
        if (access(path.c_str(), F_OK) == 0) requestStop();
        sleepUnlessStopping(50);
      }
    });
  }
  {
    std::unique_lock lock(gStopMu);
    gStopCv.wait(lock, [] { return gStop.load(); });
  }
  if (stopFileWatcher.joinable()) stopFileWatcher.join();
  // Wakes the signal waiter when the stop came from elsewhere (the signal stays blocked,
  // so it is only ever taken by sigwait).
  pthread_kill(signalWaiter.native_handle(), SIGTERM);
  signalWaiter.join();
  requestStop();
  api->stop();
  if (ctl) ctl->stop();
  // No new connection is accepted now; those still open end at once instead of idling.
  endIdleConnections(servedPorts);
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  return written ? 0 : 1;
}

}  // namespace
}  // namespace ks::lvs

int main(int argc, char** argv) {
  int code = 1;
  try {
    code = ks::lvs::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "local-vault-service: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "local-vault-service: unexpected failure\n";
  }
  std::cerr.flush();
  ks::lvs::recordExit(code);
  return code;
}
