// gen-docs: writes the manual page kestrova.1 and the completion scripts kestrova.bash,
// _kestrova (zsh) and kestrova.fish into a directory, from the command table and the flag
// sets of the commands. The build runs it, so the documents never drift from the program.
//
//   gen-docs OUTDIR NAMES.AWK
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/strings.h"
#include "model.h"
#include "outputs.h"

namespace ks::gendocs {

namespace {
std::string awkProgram;
}  // namespace

// The program that turns `kestrova list --json` into "vault<TAB>title" lines.
std::string AwkProgram() { return awkProgram; }

}  // namespace ks::gendocs

int main(int argc, char** argv) {
  using namespace ks::gendocs;
  if (argc != 3) {
    std::cerr << "usage: gen-docs OUTDIR NAMES.AWK\n";
    return 2;
  }
  const std::string dir = argv[1];
  std::ifstream awk(argv[2], std::ios::binary);
  std::stringstream text;
  text << awk.rdbuf();
  if (!awk) {
    std::cerr << "gen-docs: cannot read " << argv[2] << "\n";
    return 1;
  }
  awkProgram = text.str();
  // The program is put in single quotes by every shell script.
  if (awkProgram.find('\'') != std::string::npos) {
    std::cerr << "gen-docs: " << argv[2] << " must not contain single quotes\n";
    return 1;
  }

  auto commands = DescribeCommands();
  if (!commands) {
    std::cerr << "gen-docs: " << commands.error().Text() << "\n";
    return 1;
  }
  const std::pair<const char*, std::string> files[] = {
      {"kestrova.1", ManPage(*commands)},
      {"kestrova.bash", BashCompletion(*commands)},
      {"_kestrova", ZshCompletion(*commands)},
      {"kestrova.fish", FishCompletion(*commands)},
  };
  for (const auto& [name, content] : files) {
    const std::string path = ks::Cat(dir, "/", name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) {
      std::cerr << "gen-docs: cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}
