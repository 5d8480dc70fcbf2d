// What the manual page and the shell completions are made from: the command table, each
// command's (and sub-command's) flag set as its handler defines it, and what kind of value
// each flag and positional argument takes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ks::gendocs {

// What a flag's value or a positional argument names, for completion.
enum class Value {
  None,      // a boolean flag: no value
  Text,      // free text: nothing to offer
  File,      // a path
  Vault,     // a vault name of the unlocked vault
  Item,      // an item title of the unlocked vault
  CodeItem,  // the title of an item that gives a one-time code (a totp item)
  Type,      // an item type of the catalogue
  Field,     // a field name
  Reference  // a ks:// reference
};

struct Flag {
  std::string name;       // without dashes
  std::string valueWord;  // "string", "int", or empty for a boolean flag
  std::string help;
  std::string defaultText;
  Value value = Value::None;
  // "-i" for a one-letter flag, "--name" otherwise, as the synopses write them.
  std::string Spelling() const;
};

// One form of a command: the command itself, or a sub-command such as "add totp".
struct Form {
  std::string words;     // "get", "add totp"
  std::string subword;   // "totp" for "add totp"; empty for the command itself
  std::string synopsis;  // this form's part of the command's synopsis
  std::vector<Flag> flags;
  Value positional = Value::None;  // what its positional arguments name
  bool onePositional = false;      // exactly one positional argument (a query, a reference)
  bool runsCommand = false;        // takes "-- <指令…>": a command line after "--"
};

struct Command {
  std::string name;
  std::string synopsis;
  std::string description;
  std::vector<Form> forms;  // sub-commands, or the one form of the command itself
  bool HasSubcommands() const { return forms.size() > 1 || !forms.front().subword.empty(); }
};

// Every command of the table in its order, with the flag sets its handler defines (the
// handlers run in describe mode: they stop after defining their flags and touch nothing).
Result<std::vector<Command>> DescribeCommands();

// The catalogue's item types with their labels, and the field names that completion offers.
struct Choice {
  std::string name;
  std::string description;
};
std::vector<Choice> ItemTypes();
std::vector<Choice> FieldNames();

std::string_view Version();
// The date of the version (YYYY-MM-DD), from its changelog entry.
std::string_view VersionDate();

// s in single quotes for sh, bash and zsh: ' becomes '\\''.
std::string ShellQuote(std::string_view s);

}  // namespace ks::gendocs
