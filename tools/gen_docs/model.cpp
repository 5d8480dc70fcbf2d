// Builds the description of every command from the command table: sub-commands and
// positional arguments from the synopses, flags by running each handler in describe mode.
#include "model.h"

#include <map>
#include <optional>

#include "base/strings.h"
#include "cli/commands.h"
#include "cli/context.h"
#include "cli/dispatcher.h"
#include "cli/flags.h"
#include "cli/io.h"
#include "platform/console.h"
#include "vaultclient/state.h"

namespace ks::gendocs {

namespace {

// What a flag's value names, by the flag's name; any other flag that takes a value is free
// text.
Value flagValue(const cli::FlagInfo& f) {
  if (f.valueWord.empty()) return Value::None;
  static const std::map<std::string, Value, std::less<>> kinds = {
      {"env-file", Value::File}, {"i", Value::File},      {"o", Value::File},
      {"key-file", Value::File}, {"socket", Value::File}, {"vault", Value::Vault},
      {"type", Value::Type},     {"field", Value::Field},
  };
  auto it = kinds.find(f.name);
  return it == kinds.end() ? Value::Text : it->second;
}

bool isWord(std::string_view s) {
  if (s.empty() || s[0] < 'a' || s[0] > 'z') return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
  }
  return true;
}

// Positional arguments as a form's synopsis shows them.
void readPositionals(Form& form, std::string_view synopsis) {
  if (synopsis.find("<查詢>") != std::string_view::npos) {
    form.positional = Value::Item;
    form.onePositional = true;
  } else if (synopsis.find(" ks://") != std::string_view::npos) {
    form.positional = Value::Reference;
    form.onePositional = true;
  } else if (synopsis.find("檔案") != std::string_view::npos) {
    form.positional = Value::File;
  }
  form.runsCommand = synopsis.find("-- <") != std::string_view::npos;
}

// The flag set the handler defines for args (a sub-command word, or nothing), with the
// synopsis its help prints, or nothing for a handler that never parses flags (version ignores
// every argument). The handler runs with silent streams, no console, no input and a state
// directory that never opens.
std::optional<cli::FlagSetRecorder::Recorded> flagSetOf(const cli::Command& cmd,
                                                        const cli::Args& args) {
  cli::LineReader noInput(cli::LineReader::FromText(""));
  cli::IO io;
  io.out = [](std::string_view) {};
  io.err = [](std::string_view) {};
  io.in = &noInput;
  io.isTerminal = [](platform::StdStream) { return false; };
  io.readHidden = []() -> Result<SecretString> { return Fail(platform::ErrEOF); };
  io.now = [] { return ks::Time{}; };
  cli::Context ctx(cmd, std::move(io), [](const cli::IO&, cli::Depth) -> Result<cli::Opened> {
    return Fail("gen-docs opens no state directory");
  });

  cli::FlagSetRecorder recorder;
  (void)cmd.handler(ctx, args);
  // The last flag set parsed is the one of the form (a sub-command's comes after any of its
  // command's own).
  if (recorder.sets.empty()) return std::nullopt;
  return std::move(recorder.sets.back());
}

}  // namespace

std::string Flag::Spelling() const { return Cat(name.size() == 1 ? "-" : "--", name); }

Result<std::vector<Command>> DescribeCommands() {
  std::vector<Command> out;
  for (const cli::Command& row : cli::commands) {
    Command c{std::string(row.name), std::string(row.synopsis), std::string(row.description), {}};
    // A synopsis of several forms ("add totp … | add ssh …") names one sub-command each.
    for (std::string_view alt : Split(row.synopsis, " | ")) {
      std::vector<std::string_view> tokens = Split(alt, " ");
      Form f;
      f.synopsis = std::string(alt);
      f.words = c.name;
      if (tokens.size() >= 2 && tokens[0] == c.name && isWord(tokens[1])) {
        f.subword = std::string(tokens[1]);
        f.words = Cat(c.name, " ", f.subword);
      }
      readPositionals(f, alt);
      // totp finds only items that give a code.
      if (c.name == "totp" && f.positional == Value::Item) f.positional = Value::CodeItem;
      cli::Args args;
      if (!f.subword.empty()) args.push_back(f.subword);
      std::optional<cli::FlagSetRecorder::Recorded> set = flagSetOf(row, args);
      if (!set) {
        c.forms.push_back(std::move(f));
        continue;
      }
      // A sub-command's help names every flag and argument it takes, where the command's
      // synopsis gives the short form.
      if (!set->synopsis.empty()) f.synopsis = set->synopsis;
      for (cli::FlagInfo& fi : set->flags) {
        Value v = flagValue(fi);
        f.flags.push_back({std::move(fi.name), std::move(fi.valueWord), std::move(fi.help),
                           std::move(fi.defaultText), v});
      }
      c.forms.push_back(std::move(f));
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<Choice> ItemTypes() {
  std::vector<Choice> out;
  for (const auto& t : vaultclient::kItemTypes)
    out.push_back({std::string(t.Type), std::string(t.Label)});
  return out;
}

std::vector<Choice> FieldNames() {
  return {
      {"password", "密碼"},
      {"username", "使用者名稱"},
      {"totp", "目前的驗證碼"},
      {"otpauth", "驗證碼參數"},
      {"private_key", "私鑰"},
      {"public_key", "公鑰"},
      {"passphrase", "私鑰密碼"},
      {"api_key", "API 金鑰"},
      {"access_key_id", "AWS 存取金鑰 ID"},
      {"secret_access_key", "AWS 秘密存取金鑰"},
      {"url", "第一個網址"},
      {"urls", "所有網址"},
      {"notes", "筆記"},
      {"host", "主機"},
      {"port", "連接埠"},
      {"panel_url", "面板網址"},
      {"number", "卡號"},
      {"ssid", "Wi-Fi 名稱"},
      {"id", "項目 ID"},
      {"vault", "保險箱名稱"},
  };
}

std::string_view Version() { return cli::kVersion; }

std::string_view VersionDate() { return KESTROVA_VERSION_DATE; }

std::string ShellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace ks::gendocs
