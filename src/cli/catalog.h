// What the program says about itself without opening anything: the command words with their
// synopses and descriptions, the version, and the answers that need nothing else (no words,
// a help word, `version`, an unknown word). The program's front end answers these alone,
// without loading the rest of the program.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/io.h"

namespace ks::cli {

struct CommandText {
  std::string_view name;         // the command word, matched exactly (case-sensitive)
  std::string_view synopsis;     // printed by the command's help after "用法：kestrova "
  std::string_view description;  // shown on the usage screen
};

// The 19 commands in the order the usage screen lists them.
inline constexpr std::array<CommandText, 19> kCommandTexts = {{
    {"login", "login [--server URL] [--email EMAIL] [--password-stdin]", "登入松果匣帳號"},
    {"logout", "logout", "登出並刪除本機所有資料"},
    {"unlock", "unlock [--raw] [--password-stdin]", "解鎖保險箱，輸出 export KESTROVA_SESSION=…"},
    {"lock", "lock", "鎖定（刪除 session）"},
    {"status", "status", "目前登入與解鎖狀態"},
    {"sync", "sync", "從伺服器同步（只存密文）"},
    {"list", "list [--type TYPE] [--vault NAME] [--json]", "列出項目（不顯示機密）"},
    {"get", "get <查詢> [--field 欄位] [--vault NAME] [--json]",
     "取出一個欄位（預設：密碼／私鑰／金鑰）"},
    {"totp", "totp <查詢> [--watch]", "目前的兩步驟驗證碼"},
    {"read", "read ks://保險箱/項目/欄位", "讀取一個參照"},
    {"run", "run [--env-file FILE] -- <指令…>", "把值是 ks:// 的環境變數換成機密後執行指令"},
    {"inject", "inject [-i 樣板] [-o 輸出]", "把樣板裡的 {{ ks://… }} 換成機密"},
    {"ssh-config", "ssh-config [--write]", "產生 ssh config（--write 寫入 ~/.ssh）"},
    {"ssh-agent", "ssh-agent [--socket PATH]", "在本機跑 SSH agent，載入保險箱裡的金鑰"},
    {"aws", "aws <查詢>", "AWS credential_process 輸出"},
    {"bt", "bt <查詢> [--json] [-- <指令…>]", "寶塔 API 簽章（request_time / request_token）"},
    {"add",
     "add totp <otpauth://…|otpauth-migration://…> | add ssh --host H [--user U] [--port P] "
     "--key-file F "
     "[--title T]",
     "新增項目"},
    {"import", "import ssh-config [資料夾或檔案…] [--vault NAME] [--yes]",
     "匯入現有的 ssh config、私鑰與 known_hosts（預設 ~/.ssh）"},
    {"version", "version", "版本"},
}};

// The program's version, as `version` prints it.
extern const std::string_view kVersion;

// What `version` prints: "kestrova <version>" and a line feed.
std::string VersionLine();

// Writes the usage screen to err.
void usage(const Sink& err);

// Answers the words after the program name when the command table alone can: with no words
// the usage screen (status 2); with a help word the usage screen (0); with `version` the
// version line on out (0, every later word ignored); with an unknown word the error and the
// usage screen (2). Gives nothing for a known command that needs its handler.
std::optional<int> RunFromTable(const std::vector<std::string>& args, const Sink& out,
                                const Sink& err);

}  // namespace ks::cli
