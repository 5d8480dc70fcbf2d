// Command-line flags of one command: the flag set every handler makes with newFlags, its help
// printer, and the parse / parseFlags pair that lets flags stand before, between and after
// positional arguments.
//
// A handler typically does:
//
//   FlagSet fs = newFlags(ctx);   // named by the command's row, with its synopsis
//   std::string& type = fs.String("type", "", "只列這個類型");
//   bool& asJSON = fs.Bool("json", false, "輸出 JSON");
//   KS_TRY(pos, parse(fs, args));   // a help request or a flag error goes back up as is
//
// The references returned by String / Bool / Int stay valid as long as the flag set lives
// (also when it is moved).
//
// Syntax: "-name" or "--name"; a value as "-name=value" or, for text and integer flags, as the
// next argument; a boolean flag never takes the next argument ("-name=false" turns it off).
// "-h", "--h", "-help" and "--help" print the help and give ErrHelp. A lone "-" and anything
// not starting with "-" is positional. On a flag error the message and a newline, then the
// help, go to standard error (the flag set's err), and the message is the error's text.
//
// Help layout: "用法：kestrova " + synopsis, then every flag in byte order of its name:
// "  -name" (+ " string" / " int" for flags that take a value), a tab when that is at most 4
// bytes long, otherwise a newline, four spaces and a tab; the help text; " (default %q)" for
// a text flag with a non-empty default, " (default %v)" for another non-zero default.
//
// A command that needs a different help (aws prints its own text) replaces the printer with
// SetUsage. One that prints more after the flag list on a usage error (bt's examples) calls
// Usage() and then writes its lines to standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/io.h"

namespace ks::cli {

class Context;

// The help request: the help has been printed and the command ends with status 0.
extern const Error ErrHelp;

class FlagSet {
 public:
  // Help and flag errors go to err.
  FlagSet(std::string name, std::string synopsis, Sink err);
  FlagSet(FlagSet&&) = default;
  FlagSet& operator=(FlagSet&&) = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Defines a flag (each name once) and returns its value, set to the default.
  std::string& String(std::string_view name, std::string def, std::string help);
  bool& Bool(std::string_view name, bool def, std::string help);
  int64_t& Int(std::string_view name, int64_t def, std::string help);

  // Replaces the help printer for this flag set.
  void SetUsage(std::function<void()> usage);
  // Prints the help to standard error (the replacement when one is set).
  void Usage() const;
  // Prints only the flag list.
  void PrintDefaults() const;

  const std::string& Name() const { return name_; }
  const std::string& Synopsis() const { return synopsis_; }

  // One pass of the parser over args: reads flags from the front until the first positional
  // argument, a "--" (which is dropped) or the end; Args() then holds what is left. Returns
  // ErrHelp or a flag error (after printing it), as described above.
  Status Parse(const std::vector<std::string>& args);
  const std::vector<std::string>& Args() const { return rest_; }

  // True when the flag was set on the command line by an earlier Parse.
  bool Given(std::string_view name) const;

 private:
  enum class Kind { Text, Boolean, Integer };
  struct Flag {
    Kind kind = Kind::Text;
    std::string help;
    std::string text;
    bool boolean = false;
    int64_t integer = 0;
    std::string defaultText;  // the default as the help shows it; empty for the zero value
    bool given = false;
  };

  Flag& define(std::string_view name, Kind kind, std::string help);
  Error failf(std::string msg) const;
  // Parses the argument at the front of rest_; returns false when no flag was there.
  Result<bool> parseOne();

  std::string name_;
  std::string synopsis_;
  Sink err_;
  std::map<std::string, Flag, std::less<>> flags_;
  std::function<void()> usage_;
  std::vector<std::string> rest_;
};

// The flag set of the context's command: named by its row, with the row's synopsis, printing to
// the context's standard error.
FlagSet newFlags(const Context& ctx);

// A new flag set named `name` (the command word, or the two words of a sub-command) whose
// help starts with "用法：kestrova " + synopsis, printing to err.
FlagSet newFlags(std::string name, std::string synopsis, Sink err);

// The flag pass of parse: parses, and whenever the parser stops at a positional argument,
// moves that argument to the result and parses on after it. A help request comes back as
// ErrHelp; any other flag error as fail(2, message).
Result<std::vector<std::string>> parseFlags(FlagSet& flags, const std::vector<std::string>& args);

// Parses the arguments of a command: everything before the first "--" with parseFlags;
// returns the positional arguments followed by the "--" and everything after it, unparsed.
Result<std::vector<std::string>> parse(FlagSet& flags, const std::vector<std::string>& args);

}  // namespace ks::cli
