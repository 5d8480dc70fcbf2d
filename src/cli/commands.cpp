// The command table, and the version command that belongs to the program rather than to
// any part of the vault.
#include "cli/commands.h"

#include "cli/dispatcher.h"

namespace ks::cli {

namespace {

// Ignores every argument, --help included.
Status cmdVersion(Context& ctx, const Args&) {
  // Never calls ctx.Open(), so it works whatever condition the state directory is in.
  ctx.Out(VersionLine());
  return Ok();
}

// A row's depth takes effect when its handler calls ctx.Open(), not at dispatch. With sync, for
// example, Depth::LoggedIn makes OpenTo return ErrNotLoggedIn when there is no login, and
// reportError turns that into status 3; lock and status use Depth::Client and so get past Open()
// without one.
constexpr Command kCommands[] = {
    {"login", "login [--server URL] [--email EMAIL] [--password-stdin]", "登入松果匣帳號",
     Depth::Client, cmdLogin},
    {"logout", "logout", "登出並刪除本機所有資料", Depth::Client, cmdLogout},
    {"unlock", "unlock [--raw] [--password-stdin]", "解鎖保險箱，輸出 export KESTROVA_SESSION=…",
     Depth::LoggedIn, cmdUnlock},
    {"lock", "lock", "鎖定（刪除 session）", Depth::Client, cmdLock},
    {"status", "status", "目前登入與解鎖狀態", Depth::Client, cmdStatus},
    {"sync", "sync", "從伺服器同步（只存密文）", Depth::LoggedIn, cmdSync},
    {"list", "list [--type TYPE] [--vault NAME] [--json]", "列出項目（不顯示機密）", Depth::State,
     cmdList},
    {"get", "get <查詢> [--field 欄位] [--vault NAME] [--json]",
     "取出一個欄位（預設：密碼／私鑰／金鑰）", Depth::State, cmdGet},
    {"totp", "totp <查詢> [--watch]", "目前的兩步驟驗證碼", Depth::State, cmdTOTP},
    {"read", "read ks://保險箱/項目/欄位", "讀取一個參照", Depth::State, cmdRead},
    {"run", "run [--env-file FILE] -- <指令…>", "把值是 ks:// 的環境變數換成機密後執行指令",
     Depth::State, cmdRun},
    {"inject", "inject [-i 樣板] [-o 輸出]", "把樣板裡的 {{ ks://… }} 換成機密", Depth::State,
     cmdInject},
    {"ssh-config", "ssh-config [--write]", "產生 ssh config（--write 寫入 ~/.ssh）", Depth::State,
     cmdSSHConfig},
    {"ssh-agent", "ssh-agent [--socket PATH]", "在本機跑 SSH agent，載入保險箱裡的金鑰",
     Depth::State, cmdSSHAgent},
    {"aws", "aws <查詢>", "AWS credential_process 輸出", Depth::State, cmdAWS},
    {"bt", "bt <查詢> [--json] [-- <指令…>]", "寶塔 API 簽章（request_time / request_token）",
     Depth::State, cmdBT},
    {"add",
     "add totp <otpauth://…|otpauth-migration://…> | add ssh --host H [--user U] [--port P] "
     "--key-file F [--title T]",
     "新增項目", Depth::State, cmdAdd},
    {"import", "import ssh-config [資料夾或檔案…] [--vault NAME] [--yes]",
     "匯入現有的 ssh config、私鑰與 known_hosts（預設 ~/.ssh）", Depth::State, cmdImport},
    {"version", "version", "版本", Depth::None, cmdVersion},
};

}  // namespace

// A view of the static array, not a copy: pointers and references to its rows stay valid for the
// whole run, which lets a Context keep its row by reference.
const std::span<const Command> commands = kCommands;

// The loop variable must stay a reference, because the address returned has to be that of the
// table's row and not of a local copy. An empty name matches no row and gives nullptr.
const Command* findCommand(std::string_view name) {
  for (const Command& c : commands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace ks::cli
