// A small command tree over CLI11: nested commands with their own and
// persistent (inherited) flags, pre-run hooks, help output and the rules of
// this tool's command line:
//
//  - the words are walked from the root to the deepest command they name; all
//    flags of the line, also those typed before a sub-command, belong to that
//    command;
//  - short flags cluster ("-yq"), take their value attached ("-mfile",
//    "-m=file") or as the next word; long flags take "--name value" or
//    "--name=value"; a repeated single-valued flag keeps its last value;
//  - a command that accepts unknown flags (the root and the groups) ignores
//    them (and the word after one, taken as its value); every other command
//    refuses them with an error and its usage;
//  - a value flag at the end of the line is refused ("flag needs an argument");
//  - a command without an action, or one given its help switch, prints its
//    help on standard output; a positional word under it that names none of
//    its sub-commands is refused as an unknown command;
//  - a command with an action and without an argument check takes no
//    positional words: any is refused with its usage before anything runs
//    (the word "help" in first place excepted, which the root's hook answers).
//    A command that reads positional words installs an argument check
//    (ArbitraryArgs() when it judges them itself).
//
// Messages about refused flags name the flag only, never a value typed with it.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace quarn::cmd {

// One flag of a command; the value lives here, so references handed out at
// registration stay valid for the life of the command.
struct Flag {
  enum class Kind { Bool, String, StringArray, Int };

  std::string name;    // long form, without "--"
  char shorthand = 0;  // short form, 0 for none
  std::string usage;
  Kind kind = Kind::Bool;
  bool hidden = false;

  bool boolValue = false;
  std::string stringValue;
  std::vector<std::string> arrayValue;
  int intValue = 0;
  bool changed = false;  // given on the line of the last run

  bool TakesValue() const { return kind != Kind::Bool; }
  // Restores the registered default and clears `changed`.
  void Reset();
  // The default as help shows it ("" when it is the zero value).
  std::string DefaultText() const;
  // The value's type word in help ("string", "stringArray", "int"; "" for a switch).
  std::string TypeWord() const;

  bool boolDefault = false;
  std::string stringDefault;
  std::vector<std::string> arrayDefault;
  int intDefault = 0;
};

// The flags a command registers (its own or its persistent ones).
class FlagSet {
 public:
  bool& Bool(const std::string& name, char shorthand, bool defaultValue, const std::string& usage);
  std::string& String(const std::string& name, char shorthand, const std::string& defaultValue,
                      const std::string& usage);
  // One value per occurrence ("-p a -p b" gives both; no splitting on commas).
  std::vector<std::string>& StringArray(const std::string& name, char shorthand,
                                        const std::vector<std::string>& defaultValue,
                                        const std::string& usage);
  int& Int(const std::string& name, char shorthand, int defaultValue, const std::string& usage);

  Flag* Lookup(const std::string& name) const;
  Flag* LookupShort(char shorthand) const;
  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }
  void MarkHidden(const std::string& name);

 private:
  Flag& add(const std::string& name, char shorthand, Flag::Kind kind, const std::string& usage);
  std::vector<std::unique_ptr<Flag>> flags_;
};

class Command {
 public:
  // Actions and hooks receive the command being run and its positional words.
  using Handler = std::function<void(Command& cmd, const std::vector<std::string>& args)>;
  // An argument check; a non-nil error refuses the line.
  using ArgsCheck = std::function<Error(Command& cmd, const std::vector<std::string>& args)>;

  Command(std::string use, std::string shortHelp, std::string longHelp = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;        // name, optionally followed by an argument hint ("init [path]")
  std::string shortHelp;  // one line in the parent's command list
  std::string longHelp;   // top of the command's own help (shortHelp when empty)
  std::string example;
  bool hidden = false;              // left out of help listings, still runnable
  bool acceptUnknownFlags = false;  // unknown flags are ignored instead of refused
  ArgsCheck argsCheck;
  Handler persistentPreRun;  // the nearest one from the command upwards runs
  Handler preRun;
  Handler run;  // none: the command prints its help

  std::string Name() const;
  FlagSet& Flags() { return flags_; }
  FlagSet& PersistentFlags() { return persistentFlags_; }
  const FlagSet& Flags() const { return flags_; }
  const FlagSet& PersistentFlags() const { return persistentFlags_; }

  // Attaches `child` and returns it.
  Command& AddCommand(std::unique_ptr<Command> child);
  // The sub-commands sorted by name.
  std::vector<Command*> Commands() const;
  Command* FindCommand(const std::string& name) const;
  Command* Parent() const { return parent_; }
  Command& Root();
  // Names from the root down, joined with blanks ("quarn ferrow deploy").
  std::string CommandPath() const;
  bool Runnable() const { return static_cast<bool>(run); }
  bool HasAvailableSubCommands() const;

  // Flags in effect for this command: its own, its persistent ones, then those
  // persistent on its ancestors (nearest first; a nearer flag hides a farther
  // one of the same name, and a short form given to two flags belongs to the nearer).
  std::vector<Flag*> EffectiveFlags() const;
  Flag* LookupFlag(const std::string& name) const;
  Flag* LookupShortFlag(char shorthand) const;

  // Values after a run (the registered default when a flag was not given).
  bool GetBool(const std::string& name) const;
  std::string GetString(const std::string& name) const;
  std::vector<std::string> GetStringArray(const std::string& name) const;
  int GetInt(const std::string& name) const;
  bool Changed(const std::string& name) const;

  // The help text (long help, usage, examples, commands, flags) and the usage
  // text printed after an error (the same without the long help).
  std::string HelpText() const;
  std::string UsageText() const;

  // Resets every flag of this command and all commands below it.
  void ResetFlags();

 private:
  std::vector<Flag*> localFlags() const;
  std::vector<Flag*> inheritedFlags() const;

  FlagSet flags_;
  FlagSet persistentFlags_;
  std::vector<std::unique_ptr<Command>> children_;
  Command* parent_ = nullptr;
};

// An argument check that takes any positional words.
Command::ArgsCheck ArbitraryArgs();

// Finds the command a line runs (the words without the program's path) and,
// when `rest` is given, the words left for it (the command names taken out).
Command& Resolve(Command& root, const std::vector<std::string>& words,
                 std::vector<std::string>* rest = nullptr);

// Runs a line (the words without the program's path) on the tree below `root`:
// help goes to console::Out(); a refused line prints "Error: " with the message
// and the command's usage on `err` and returns that error.
Error RunCommandLine(Command& root, const std::vector<std::string>& words, std::ostream& err);

// Whether `words` (a line without its command names, as Resolve leaves it) set
// the help switch when read on `cmd`: "--help", "-h", or a cluster of switches
// that reaches 'h' ("-vh"). A word read as the value of another flag and words
// after "--" never count. Unknown flags are read as on a command that accepts
// them (the word after one is its value unless it looks like a flag), except
// the short letters in `valueLetters` and the long names in `valueNames`, which
// always take a value.
bool AsksForHelp(const Command& cmd, const std::vector<std::string>& words,
                 const std::string& valueLetters = "", const std::vector<std::string>& valueNames = {});

// How a short letter reads on a command.
enum class ShortKind { Unknown, Switch, Value };
ShortKind ShortFlagKind(const Command& cmd, char letter);

// Ends the process with `code`. Tests install a hook that throws instead.
[[noreturn]] void ExitProcess(int code);
void SetExitHookForTest(std::function<void(int)> hook);

}  // namespace quarn::cmd
