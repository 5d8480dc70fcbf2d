// The fault matrix: the built client against a vault service, a network and a machine that
// misbehave, one row per fault. Every row checks standard error as printed (this program's own
// text exactly; where libcurl's or OpenSSL's text follows it, that by a pattern, since an update
// of either library may reword it), the exit status, standard output, and cli.json,
// session.json and cache.json byte for byte against what they held before (or, where the
// command succeeds and writes, that cache.json is one whole cache of what the service holds
// now).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "e2e/vault_fixture.h"
#include "support/env.h"
#include "support/process.h"
#include "support/service.h"

namespace ks::test {
namespace {

class FaultMatrix;

// What a row expects of cache.json afterwards; cli.json and session.json never change.
enum class CacheAfter {
  Same,      // byte for byte as before
  NewWhole,  // one whole cache holding exactly the service's items as they are now
};

// One row, made by its name and the setters below, which read as the row's sentence.
struct Row {
  using Arrange = std::function<void(FaultMatrix&)>;
  using Act = std::function<std::vector<RunResult>(FaultMatrix&)>;
  using Text = std::function<std::string(FaultMatrix&)>;

  explicit Row(std::string n) : name(std::move(n)) {}
  // The fault, set up after login and unlock.
  Row& given(Arrange f) {
    arrange = std::move(f);
    return *this;
  }
  // The command, run once with the unlock session.
  Row& runs(std::vector<std::string> a) {
    args = std::move(a);
    return *this;
  }
  // Runs the command its own way (another server, several at once, killed).
  Row& runs(Act f) {
    act = std::move(f);
    return *this;
  }
  // Fails with this status and standard error (after normalize()), printing nothing else.
  Row& fails(int s, Text e) {
    status = s;
    err = std::move(e);
    return *this;
  }
  // Standard error goes on, after the text given to fails, with a library's own text: one line
  // that matches this pattern (ECMAScript syntax, matched whole).
  Row& thenLibraryText(Text pattern) {
    library = std::move(pattern);
    return *this;
  }
  Row& thenLibraryText(std::string pattern) {
    return thenLibraryText([pattern](FaultMatrix&) { return pattern; });
  }
  // Succeeds with this standard output and nothing on standard error.
  Row& succeeds(std::string o, CacheAfter c) {
    status = 0;
    out = std::move(o);
    cache = c;
    return *this;
  }
  // The state directory is a small tmpfs of its own.
  Row& onTmpfs() {
    tmpfsState = true;
    return *this;
  }

  std::string name;
  Arrange arrange;
  std::vector<std::string> args;
  Act act;
  int status = 0;
  Text err;
  Text library;
  std::string out;
  CacheAfter cache = CacheAfter::Same;
  bool tmpfsState = false;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The random names that the file writer puts into its texts.
std::string normalize(const std::string& s) {
  return std::regex_replace(s, std::regex("\\.tmp-[0-9a-f]+"), ".tmp-*");
}

// The JSON reader's text for a body that is not JSON at all.
constexpr std::string_view kImproper =
    "The JSON document has an improper structure: missing or superfluous commas, braces, missing "
    "keys, etc.";

constexpr const char* kStateFiles[] = {"cli.json", "session.json", "cache.json"};

class FaultMatrix : public VaultCommands, public ::testing::WithParamInterface<Row> {
 public:
  using VaultCommands::exists;
  using VaultCommands::options;
  using VaultCommands::putItem;
  using VaultCommands::read;
  using VaultCommands::readJSON;
  using VaultCommands::run;
  using VaultCommands::state;
  using VaultCommands::svc;

  void SetUp() override {
    if (GetParam().tmpfsState) {
      KS_REQUIRE_ROOT("the full-disk row mounts a tmpfs as the state directory, which needs root");
      std::filesystem::create_directories(state);
      if (::mount("tmpfs", state.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
        GTEST_SKIP() << "the full-disk row needs a tmpfs as the state directory, and mount "
                        "failed ("
                     << std::strerror(errno) << "); it needs root with CAP_SYS_ADMIN";
      }
      mounted_ = true;
    }
    svc.Control("put_item", item(kPersonalVaultID, "GitHub", "gh-secret"));
    login();
    session = unlock();
    ASSERT_TRUE(exists("cache.json"));
  }
  void TearDown() override {
    if (mounted_) ::umount2(state.c_str(), MNT_DETACH);
  }

  // The command with the unlock session.
  RunResult client(const std::vector<std::string>& args) {
    return run(args, "", {{"KESTROVA_SESSION", session}});
  }
  // login to another server, with the password on standard input.
  RunResult loginTo(const std::string& server, const Env& env = {}) {
    return run(
        {"login", "--server", server, "--email", std::string(kAliceEmail), "--password-stdin"},
        Cat(kAliceLoginPassword, "\n"), env);
  }

  static json::Value item(std::string_view vault, std::string_view title, std::string_view password,
                          std::string_view notes = {}) {
    json::Value record =
        json::Value::Object({{"type", json::Value::String("login")},
                             {"title", json::Value::String(std::string(title))},
                             {"password", json::Value::String(std::string(password))}});
    if (!notes.empty()) record.Set("notes", json::Value::String(std::string(notes)));
    return json::Value::Object(
        {{"vault", json::Value::String(std::string(vault))}, {"record", std::move(record)}});
  }
  void inject(std::string_view path, int status, std::string body,
              std::string_view contentType = "application/json", std::string_view location = {},
              int64_t count = 1) {
    svc.Control("inject", json::Value::Object(
                              {{"path_prefix", json::Value::String(std::string(path))},
                               {"status", json::Value::Int(status)},
                               {"body", json::Value::String(std::move(body))},
                               {"content_type", json::Value::String(std::string(contentType))},
                               {"location", json::Value::String(std::string(location))},
                               {"count", json::Value::Int(count)}}));
  }
  void fault(std::string_view kind, std::string_view path, std::string_view vault = {}) {
    json::Value body =
        json::Value::Object({{"kind", json::Value::String(std::string(kind))},
                             {"path_prefix", json::Value::String(std::string(path))}});
    if (!vault.empty()) body.Set("vault", json::Value::String(std::string(vault)));
    svc.Control("fault", body);
  }
  std::string url(std::string_view path) const { return Cat(svc.BaseURL(), path); }
  // The sync request the next command makes: from the cached cursor.
  std::string syncURL() {
    return url(Cat("/v1/vault/sync?since=", readJSON("cache.json").Find("cursor")->AsInt()));
  }
  // The three state files, nullopt where one is missing.
  std::map<std::string, std::optional<std::string>> snapshot() {
    std::map<std::string, std::optional<std::string>> out;
    for (const char* name : kStateFiles) {
      out[name] = exists(name) ? std::optional<std::string>(read(name)) : std::nullopt;
    }
    return out;
  }
  // cache.json holds this user's cache with exactly the service's live items, each as the
  // service stores it now.
  void expectCurrentCache() {
    json::Value cache = readJSON("cache.json");
    EXPECT_EQ(cache.Find("user_id")->AsString(), kAliceID);
    std::map<std::string, std::string> want, got;
    for (const json::Value& e : svc.Items()) {
      if (!e.Find("deleted")->AsBool())
        want[std::string(e.Find("id")->AsString())] = std::string(e.Find("data")->AsString());
    }
    for (const auto& [id, v] : cache.Find("items")->Members())
      got[id] = std::string(v.Find("data")->AsString());
    EXPECT_EQ(got, want);
  }

  std::string session;
  std::unique_ptr<VaultService> other;  // a second server, for the TLS rows

 private:
  bool mounted_ = false;
};

// Fills the file system that holds path to the last byte, with the file at path.
void fillUp(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // What is left is less than a block: fill it byte by byte.
  while (::write(fd, "f", 1) == 1) {
  }
  const int err = errno;
  ::close(fd);
  ASSERT_EQ(err, ENOSPC);
}

// The name of the first file created in the watched directory whose name starts with prefix;
// empty when none comes within the wait.
std::string awaitCreated(int inotifyFd, std::string_view prefix) {
  alignas(inotify_event) char buf[4096];
  for (int waits = 0; waits < 600; ++waits) {
    pollfd p{inotifyFd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(inotifyFd, buf, sizeof buf);
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      const std::string name = ev->len > 0 ? std::string(ev->name) : "";
      if (name.starts_with(prefix)) return name;
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  return "";
}

// sync killed with SIGKILL while it writes the new cache: the old cache must survive whole.
// The kill is sent the moment the temporary file appears; the new cache is several megabytes,
// so the writer is still at it. Should the writer have finished first all the same, the
// attempt proves nothing and is made again from the old cache.
std::vector<RunResult> killDuringCacheWrite(FaultMatrix& t) {
  const std::string old = t.read("cache.json");
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    EXPECT_GE(fd, 0);
    ::inotify_add_watch(fd, t.state.c_str(), IN_CREATE);
    std::atomic<pid_t> pid{0};
    RunOptions o = t.options({{"KESTROVA_SESSION", t.session}});
    o.started = [&pid](pid_t p) { pid = p; };
    RunResult result;
    std::thread runner([&] { result = Kestrova({"sync"}, o); });
    const std::string tmp = awaitCreated(fd, "cache.json.tmp-");
    while (pid == 0) std::this_thread::yield();
    ::kill(pid, SIGKILL);
    runner.join();
    ::close(fd);
    EXPECT_NE(tmp, "") << "sync wrote no temporary file";
    if (tmp.empty()) return {result};
    if (t.exists(tmp)) {
      // Killed mid-write: the half-written file stays behind; the cache is the old one.
      std::filesystem::remove(t.state + "/" + tmp);
      return {result};
    }
    // The rename came first: the new cache must be whole. Back to the old one, and again.
    t.expectCurrentCache();
    WriteFile(t.state + "/cache.json", old);
  }
  ADD_FAILURE() << "the writer finished before the kill in every attempt";
  return {};
}

// Eight commands at once that all sync and write the cache; their answers held back
// together, so that they overlap.
std::vector<RunResult> eightAtOnce(FaultMatrix& t) {
  t.svc.Control("delay",
                json::Value::Object({{"ms", json::Value::Int(300)},
                                     {"count", json::Value::Int(8)},
                                     {"path_prefix", json::Value::String("/v1/vault/sync")}}));
  std::vector<RunResult> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&t, &results, i] {
      results[i] = t.client({"get", "GitHub", "--field", "password"});
    });
  }
  for (auto& th : threads) th.join();
  return results;
}

const std::string kSync = "/v1/vault/sync";
const std::string kAccount = "/v1/vault/account";

std::vector<Row> rows() {
  auto offline = [](std::function<std::string(FaultMatrix&)> where, std::string what) {
    return [where, what](FaultMatrix& t) {
      return Cat("kestrova: 連不上伺服器：", where(t), ": ", what, "\n");
    };
  };
  // The same text up to where the library's own begins.
  auto offlineAt = [](std::function<std::string(FaultMatrix&)> where) {
    return [where](FaultMatrix& t) { return Cat("kestrova: 連不上伺服器：", where(t), ": "); };
  };
  auto getSync = [](FaultMatrix& t) { return Cat("GET \"", t.syncURL(), "\""); };
  auto getAccount = [](FaultMatrix& t) { return Cat("GET \"", t.url(kAccount), "\""); };
  auto text = [](std::string s) { return [s](FaultMatrix&) { return s; }; };
  const std::vector<std::string> sync = {"sync"};
  const std::string html =
      "<!doctype html><html><head><title>Wi-Fi sign-in</title></head><body>hello</body></html>";

  return {
      Row("Status503WithJSON")
          .given([](FaultMatrix& t) {
            t.inject(kSync, 503, R"({"code":"maintenance","message":"系統維護中，請稍後再試"})");
          })
          .runs(sync)
          .fails(1, text("kestrova: 系統維護中，請稍後再試\n")),
      Row("Status502WithHTML")
          .given([html](FaultMatrix& t) { t.inject(kSync, 502, html, "text/html"); })
          .runs(sync)
          .fails(1, text("kestrova: 伺服器回應 502\n")),
      Row("Status200WithHTML")
          .given([html](FaultMatrix& t) { t.inject(kSync, 200, html, "text/html"); })
          .runs(sync)
          .fails(1, text(Cat("kestrova: 伺服器回應格式錯誤: ", kImproper, "\n"))),
      Row("Status200NotJSON")
          .given([](FaultMatrix& t) { t.inject(kSync, 200, "OK", "text/plain"); })
          .runs(sync)
          .fails(1, text(Cat("kestrova: 伺服器回應格式錯誤: ", kImproper, "\n"))),
      // An empty answer is no record: not an account without a vault (which would cost the
      // cache), nor a sync that lists nothing (which would empty it and report success).
      Row("EmptyAccountBody")
          .given([](FaultMatrix& t) { t.inject(kAccount, 200, ""); })
          .runs(sync)
          .fails(1, text("kestrova: 伺服器回應格式錯誤: 回應是空的\n")),
      Row("EmptySyncBody")
          .given([](FaultMatrix& t) { t.inject(kSync, 200, ""); })
          .runs(sync)
          .fails(1, text("kestrova: 伺服器回應格式錯誤: 回應是空的\n")),
      Row("EmptyRefreshBody")
          .given([](FaultMatrix& t) {
            t.svc.Control(
                "expire_access",
                json::Value::Object({{"email", json::Value::String(std::string(kAliceEmail))}}));
            t.inject("/v1/auth/refresh", 200, "");
          })
          .runs(sync)
          .fails(1, text("kestrova: 伺服器回應格式錯誤: 缺少 user.id\n")),
      Row("TruncatedBody")
          .given([](FaultMatrix& t) { t.fault("truncate", kSync); })
          .runs(sync)
          .fails(1, offlineAt(getSync))
          .thenLibraryText([](FaultMatrix& t) {
            // The half that never came: the same answer asked for again, as a whole.
            const std::string token(t.readJSON("cli.json").Find("access_token")->AsString());
            const size_t size =
                t.svc.Call("GET", t.syncURL().substr(t.svc.BaseURL().size()), "", token)
                    .body.size();
            return Cat("transfer closed with ", size - size / 2, " bytes remaining.*");
          }),
      Row("BodyPastTheCap")
          .given([](FaultMatrix& t) {
            t.inject(kAccount, 200,
                     Cat(R"({"set_up":true,"public_key":")", std::string(70000, 'k'), R"("})"));
          })
          .runs(sync)
          .fails(1, text("kestrova: 伺服器回應格式錯誤: A string is opened, but never closed.\n")),
      Row("NeverAnswers")
          .given([](FaultMatrix& t) {
            t.svc.Control("delay",
                          json::Value::Object({{"ms", json::Value::Int(60000)},
                                               {"path_prefix", json::Value::String(kSync)}}));
          })
          .runs([](FaultMatrix& t) {
            return std::vector<RunResult>{
                t.run({"sync"}, "", {{"KESTROVA_TEST_REQUEST_TIMEOUT_MS", "1000"}})};
          })
          .fails(1, offlineAt(getSync))
          .thenLibraryText("Operation timed out after [0-9]+ milliseconds.*"),
      Row("TLSToAPlainServer")
          .runs([](FaultMatrix& t) {
            return std::vector<RunResult>{t.loginTo(Cat("https", t.svc.BaseURL().substr(4)))};
          })
          .fails(1,
                 [](FaultMatrix& t) {
                   return Cat("kestrova: 連不上伺服器：POST \"https", t.svc.BaseURL().substr(4),
                              "/v1/auth/login\": ");
                 })
          .thenLibraryText("OpenSSL/[0-9a-z.]+: error:[0-9A-F]+:SSL routines:.*"),
      Row("TLSCertificateOfAnUnknownCA")
          .runs([](FaultMatrix& t) {
            t.other = std::make_unique<VaultService>(DefaultSeed(),
                                                     ServiceOptions{.tls = true, .args = {}});
            return std::vector<RunResult>{t.loginTo(t.other->BaseURL())};
          })
          .fails(1,
                 [](FaultMatrix& t) {
                   return Cat("kestrova: 連不上伺服器：POST \"", t.other->BaseURL(),
                              "/v1/auth/login\": ");
                 })
          .thenLibraryText("SSL certificate problem: .+"),
      Row("TLSCertificateForAnotherHost")
          .runs([](FaultMatrix& t) {
            t.other = std::make_unique<VaultService>(
                DefaultSeed(),
                ServiceOptions{.tls = true, .args = {"--cert-name", "vault.example"}});
            return std::vector<RunResult>{
                t.loginTo(t.other->BaseURL(), {{"SSL_CERT_FILE", t.other->CAFile()}})};
          })
          .fails(1,
                 [](FaultMatrix& t) {
                   return Cat("kestrova: 連不上伺服器：POST \"", t.other->BaseURL(),
                              "/v1/auth/login\": ");
                 })
          .thenLibraryText("SSL: .*'127\\.0\\.0\\.1'.*"),
      Row("RedirectLoop")
          .given([](FaultMatrix& t) { t.inject(kAccount, 302, "", "text/plain", kAccount, 11); })
          .runs(sync)
          .fails(1, offline(getAccount, "stopped after 10 redirects")),
      Row("KeyRotatedBetweenAccountAndSync")
          .given([](FaultMatrix& t) { t.fault("rotate_key", kSync, kPersonalVaultID); })
          .runs({"get", "GitHub", "--field", "password"})
          .succeeds("gh-secret\n", CacheAfter::NewWhole),
      Row("ServiceKilledBetweenRequests")
          // The account answered, then the service dies as the sync request reaches it.
          .given([](FaultMatrix& t) { t.fault("die", kSync); })
          .runs(sync)
          .fails(1, offlineAt(getSync))
          .thenLibraryText("Failed to connect to 127\\.0\\.0\\.1 port [0-9]+.*"),
      Row("EightAtOnce").runs(eightAtOnce).succeeds("gh-secret\n", CacheAfter::NewWhole),
      Row("ClientKilledDuringCacheWrite")
          .given([](FaultMatrix& t) {
            for (int i = 0; i < 24; ++i) {
              t.svc.Control("put_item", FaultMatrix::item(kWorkVaultID, Cat("big-", i), "p",
                                                          std::string(256 << 10, 'n')));
            }
          })
          .runs(killDuringCacheWrite)
          .fails(128 + SIGKILL, text("")),
      Row("FullDisk")
          .onTmpfs()
          .given([](FaultMatrix& t) {
            t.putItem(kWorkVaultID, "new-item", "新項目");
            fillUp(t.state + "/filler");
          })
          .runs(sync)
          .fails(1,
                 [](FaultMatrix& t) {
                   return Cat("kestrova: write ", t.state,
                              "/cache.json.tmp-*: no space left on device\n");
                 }),
  };
}

TEST_P(FaultMatrix, Row) {
  const Row& row = GetParam();
  if (row.arrange) row.arrange(*this);
  const auto before = snapshot();
  const std::vector<std::string> namesBefore = stateFiles();

  std::vector<RunResult> results =
      row.act ? row.act(*this) : std::vector<RunResult>{client(row.args)};
  const std::string err = row.err ? row.err(*this) : "";
  const std::string library = row.library ? row.library(*this) : "";
  for (const RunResult& r : results) {
    if (library.empty()) {
      EXPECT_EQ(normalize(r.err), err);
    } else {
      EXPECT_EQ(r.err.substr(0, err.size()), err);
      EXPECT_TRUE(std::regex_match(r.err.substr(std::min(err.size(), r.err.size())),
                                   std::regex(library + "\n")))
          << r.err << "does not go on with a line that matches " << library;
    }
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, row.out);
  }

  const auto after = snapshot();
  for (const char* name : kStateFiles) {
    if (row.cache == CacheAfter::NewWhole && std::string_view(name) == "cache.json") continue;
    EXPECT_TRUE(after.at(name) == before.at(name))
        << name << (after.at(name) ? " changed" : " is gone");
  }
  if (row.cache == CacheAfter::NewWhole) expectCurrentCache();
  EXPECT_EQ(stateFiles(), namesBefore);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& p) { return p.param.name; });

}  // namespace
}  // namespace ks::test
