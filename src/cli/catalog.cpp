// The usage screen and the answers that need only the command table.
#include "cli/catalog.h"

#include <algorithm>

#include "base/strings.h"
#include "base/text.h"

namespace ks::cli {

// Answers whatever needs nothing beyond kCommandTexts. RunFromTable sorts the first word into
// help, version, known or unknown; a known command gives an empty optional, while the other cases
// print and return an exit status. The usage screen is built as one string and handed to the sink
// in a single call.
const std::string_view kVersion = KESTROVA_VERSION;

std::string VersionLine() { return Cat("kestrova ", kVersion, "\n"); }

void usage(const Sink& err) {
  // Descriptions share one column: two past the widest "  " + name cell.
  size_t width = 0;
  for (const CommandText& c : kCommandTexts) width = std::max(width, 2 + text::RuneCount(c.name));
  width += 2;

  std::string s = "kestrova — 松果匣保險箱命令列工具\n\n用法：kestrova <指令> [參數]\n\n";
  for (const CommandText& c : kCommandTexts) {
    std::string cell = Cat("  ", c.name);
    // Both sides count code points, and width is at least two more than any cell, so the unsigned
    // subtraction cannot wrap. With ssh-config as the longest name width is 14, and "  aws" gets 9
    // spaces.
    cell.append(width - text::RuneCount(cell), ' ');
    s += Cat(cell, c.description, "\n");
  }
  s += "\n先登入再解鎖：  kestrova login && eval \"$(kestrova unlock)\"\n";
  s += "各指令說明：    kestrova <指令> --help\n";
  err(s);
}

std::optional<int> RunFromTable(const std::vector<std::string>& args, const Sink& out,
                                const Sink& err) {
  if (args.empty()) {
    usage(err);
    return 2;
  }
  const std::string& word = args.front();
  if (word == "-h" || word == "--help" || word == "help") {
    usage(err);
    return 0;
  }
  if (word == "version") {
    // Ignores every argument, --help included.
    out(VersionLine());
    return 0;
  }
  const bool known = std::any_of(kCommandTexts.begin(), kCommandTexts.end(),
                                 [&](const CommandText& c) { return c.name == word; });
  if (known) return std::nullopt;
  err(Cat("kestrova: 不認得的指令 ", text::Quote(word), "\n\n"));
  usage(err);
  return 2;
}

}  // namespace ks::cli
