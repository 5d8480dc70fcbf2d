// ssh-agent: serves the vault's SSH keys to ssh on a local socket until SIGINT or SIGTERM.
// The keys are read once at start, again on SIGHUP and, at most every 30 seconds, when ssh
// asks for the list; they are served only while the unlock session that opened them holds.
// A reload runs on a thread of its own while the keys read before are served.
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "base/strings.h"
#include "base/text.h"
#include "cli/context.h"
#include "cli/flags.h"
#include "cli/handlers.h"
#include "cli/state_loader.h"
#include "platform/agent_socket.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/memory.h"
#include "platform/os.h"
#include "vaultclient/agent.h"
#include "vaultclient/agent_session.h"
#include "vaultclient/sync.h"

namespace ks::cli {

namespace va = vaultclient::agent;

std::string_view sshAgentUnavailable(bool windows) {
  if (windows) return "Windows 上的 SSH agent 由松果匣桌面版提供，命令列版只支援 macOS / Linux";
  return "";
}

namespace {

constexpr auto kReloadEvery = std::chrono::seconds(30);

// Reports each skipped key once per run, however often the vault is read again.
class SkipReporter {
 public:
  explicit SkipReporter(const Context& ctx) : ctx_(ctx) {}
  void Report(const va::KeySet& keys) {
    for (const va::Skipped& s : keys.Skips) {
      if (!seen_.insert(Cat(s.Name, "\n", s.Reason)).second) continue;
      ctx_.Err(Cat("略過「", text::Escape(s.Name), "」：", text::Escape(s.Reason), "\n"));
    }
  }

 private:
  const Context& ctx_;
  std::set<std::string> seen_;
};

std::string loadedLine(size_t n) { return Cat("已載入 ", n, " 把金鑰\n"); }

// The keys read again, or why they could not be.
using Loaded = Result<va::KeySet>;

// One reload at a time on a thread of its own; its result is taken on the serving thread.
class BackgroundLoad {
 public:
  BackgroundLoad() = default;
  BackgroundLoad(const BackgroundLoad&) = delete;
  BackgroundLoad& operator=(const BackgroundLoad&) = delete;
  ~BackgroundLoad() { Wait(); }

  bool Running() const { return thread_.joinable(); }

  // Runs work beside the caller; when no thread can be had, runs it here and now.
  void Start(std::function<Loaded()> work) {
    if (Running()) return;
    work_ = std::move(work);
    finished_ = false;
    try {
      thread_ = std::thread([this] {
        run();
        // The stack held the decrypted records and keys.
        platform::WipeStack();
      });
    } catch (const std::system_error&) {
      run();
    }
  }

  // The result of a load that has ended, once; nullopt while it runs or when none ran.
  std::optional<Loaded> Take() {
    if (!finished_) return std::nullopt;
    Wait();
    finished_ = false;
    std::optional<Loaded> out = std::move(result_);
    result_.reset();
    return out;
  }

  void Wait() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  // The work and its result are touched by the thread only between Start and the join.
  void run() {
    try {
      result_ = work_();
    } catch (const std::bad_alloc&) {
      result_ = Fail("記憶體不足");
    } catch (const std::exception& e) {
      result_ = Fail(e.what());
    }
    work_ = nullptr;  // and with it the user key it holds
    finished_ = true;
  }

  std::thread thread_;
  std::function<Loaded()> work_;
  std::optional<Loaded> result_;
  std::atomic<bool> finished_ = false;
};

}  // namespace

Status cmdSSHAgent(Context& ctx, const Args& args) {
  // Windows defines no flags: --socket and --help are ignored like any other argument.
  if (platform::kOSName == "windows") return Fail(std::string(sshAgentUnavailable(true)));

  FlagSet fs = newFlags(ctx);
  std::string& socketPath =
      fs.String("socket", "", "agent socket 的路徑（預設是狀態資料夾裡的 agent.sock）");
  KS_CHECK(parse(fs, args));

  // Keys are served only under an unlock session, which the agent checks on every request.
  SecretString sessionValue = platform::GetenvSecret("KESTROVA_SESSION");
  if (sessionValue.empty()) return Fail(fail(3, std::string(kLockedText)));

  platform::ProtectProcess();
  va::UseSecureHeap();

  KS_CHECK(ctx.Open());
  // The agent keeps the client for its reloads; the decrypted records go once its keys are read.
  vaultclient::Client client = ctx.Client();
  Result<va::SessionGuard> guard = va::SessionGuard::Start(client, std::move(sessionValue));
  if (!guard) return Fail(fail(3, guard.error().Text()));

  va::Agent agent;
  SkipReporter skips(ctx);
  agent.keys = va::CollectKeys(ctx.State());
  ctx.Close();
  skips.Report(agent.keys);

  const std::string path =
      socketPath.empty() ? platform::JoinPath(client.Dir, "agent.sock") : socketPath;
  KS_TRY(signals, platform::SignalWatch::Install());
  KS_TRY(listener, platform::LocalListener::Listen(path));
  ctx.Err(Cat("SSH agent 已啟動：", text::Escape(path), "\n"));
  ctx.Err(loadedLine(agent.keys.Keys.size()));

  auto lastLoad = std::chrono::steady_clock::now();
  BackgroundLoad loading;
  bool announce = false;  // the running load was asked for by SIGHUP
  bool again = false;     // SIGHUP came while a load ran: one more when it ends
  auto reload = [&](bool always) {
    const auto now = std::chrono::steady_clock::now();
    if (loading.Running()) {
      again = again || always;
      return;
    }
    if (!always && now - lastLoad < kReloadEvery) return;
    lastLoad = now;
    Result<SecretBytes> key = guard->UserKey();
    if (!key) return;  // the next request sees the session gone
    announce = always;
    loading.Start([&client, key = std::move(*key)]() -> Loaded {
      KS_TRY(st, vaultclient::Load(client, key));
      return va::CollectKeys(st);
    });
  };
  // Puts the keys of a load that has ended in place of the old ones.
  auto takeLoaded = [&] {
    std::optional<Loaded> got = loading.Take();
    if (!got) return;
    if (agent.Locked()) return;
    if (!*got) {
      ctx.Err(Cat("重新載入失敗，繼續使用原本的金鑰：", text::Escape(got->error().Text()), "\n"));
    } else {
      const size_t before = agent.keys.Keys.size();
      agent.keys = std::move(**got);
      skips.Report(agent.keys);
      if (announce || agent.keys.Keys.size() != before) ctx.Err(loadedLine(agent.keys.Keys.size()));
    }
    if (again) {
      again = false;
      reload(true);
    }
  };

  agent.sessionValid = [&] {
    if (guard->Valid()) return true;
    ctx.Err("保險箱已鎖定，agent 不再提供金鑰\n");
    return false;
  };
  agent.beforeIdentities = [&] { reload(false); };

  va::ServeHooks hooks;
  hooks.answer = [&](va::Span body) {
    takeLoaded();
    return agent.Answer(body);
  };
  hooks.reload = [&] {
    if (!agent.Locked()) reload(true);
  };
  hooks.refused = [&] { ctx.Err("拒絕了另一個使用者的連線\n"); };
  hooks.background = [&] {
    takeLoaded();
    return loading.Running();
  };
  Status served = va::Serve(listener, signals, hooks);

  loading.Wait();
  agent.DropKeys();
  listener.Close();
  ctx.Err("SSH agent 已停止\n");
  return served;
}

}  // namespace ks::cli
