// The command table.
#include "cli/commands.h"

namespace ks::cli {

const std::array<Command, 19> commands = {{
    {"login", "login [--server URL] [--email EMAIL] [--password-stdin]", "登入松果匣帳號",
     cmdLogin},
    {"logout", "logout", "登出並刪除本機所有資料", cmdLogout},
    {"unlock", "unlock [--raw] [--password-stdin]", "解鎖保險箱，輸出 export KESTROVA_SESSION=…",
     cmdUnlock},
    {"lock", "lock", "鎖定（刪除 session）", cmdLock},
    {"status", "status", "目前登入與解鎖狀態", cmdStatus},
    {"sync", "sync", "從伺服器同步（只存密文）", cmdSync},
    {"list", "list [--type TYPE] [--vault NAME] [--json]", "列出項目（不顯示機密）", cmdList},
    {"get", "get <查詢> [--field 欄位] [--vault NAME] [--json]",
     "取出一個欄位（預設：密碼／私鑰／金鑰）", cmdGet},
    {"totp", "totp <查詢> [--watch]", "目前的兩步驟驗證碼", cmdTOTP},
    {"read", "read ks://保險箱/項目/欄位", "讀取一個參照", cmdRead},
    {"run", "run [--env-file FILE] -- <指令…>", "把值是 ks:// 的環境變數換成機密後執行指令",
     cmdRun},
    {"inject", "inject [-i 樣板] [-o 輸出]", "把樣板裡的 {{ ks://… }} 換成機密", cmdInject},
    {"ssh-config", "ssh-config [--write]", "產生 ssh config（--write 寫入 ~/.ssh）", cmdSSHConfig},
    {"ssh-agent", "ssh-agent [--socket PATH]", "在本機跑 SSH agent，載入保險箱裡的金鑰",
     cmdSSHAgent},
    {"aws", "aws <查詢>", "AWS credential_process 輸出", cmdAWS},
    {"bt", "bt <查詢> [--json] [-- <指令…>]", "寶塔 API 簽章（request_time / request_token）",
     cmdBT},
    {"add",
     "add totp <otpauth://…|otpauth-migration://…> | add ssh --host H [--user U] [--port P] "
     "--key-file F "
     "[--title T]",
     "新增項目", cmdAdd},
    {"import", "import ssh-config [資料夾或檔案…] [--vault NAME] [--yes]",
     "匯入現有的 ssh config、私鑰與 known_hosts（預設 ~/.ssh）", cmdImport},
    {"version", "version", "版本", cmdVersion},
}};

const Command* findCommand(std::string_view name) {
  for (const Command& c : commands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace ks::cli
