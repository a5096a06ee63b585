/*
 * Implements the flag registry, the command tree, help rendering and the running of one command
 * line. Each Flag is owned by a FlagSet through a unique_ptr, so the references handed out at
 * registration and the pointers bound into CLI11 stay valid. A run goes ResetFlags, then Resolve
 * walks the words to the deepest command, then parseFlags rewrites the rest into long form and
 * lets CLI11 write straight into the Flag values. Help and argument checks come next, then the
 * nearest persistentPreRun, preRun and run. The exit hook is shared state guarded by a mutex.
 */
#include "cmd/cli/command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <ostream>
#include <sstream>

#include "common/console.h"
#include "common/format.h"

namespace quarn::cmd {

// ---- Flags -------------------------------------------------------------------

void Flag::Reset() {
  // All four value slots are restored whatever the kind; only the slot matching `kind` is ever
  // read.
  boolValue = boolDefault;
  stringValue = stringDefault;
  arrayValue = arrayDefault;
  intValue = intDefault;
  changed = false;
}

// Zero values give "" so that help leaves out "(default ...)"; for example, an array default
// {"a","b"} gives "[a,b]" and a false bool gives "".
std::string Flag::DefaultText() const {
  switch (kind) {
    case Kind::Bool:
      return boolDefault ? "true" : "";
    case Kind::String:
      return stringDefault.empty() ? "" : Quote(stringDefault);
    case Kind::StringArray: {
      if (arrayDefault.empty()) return "";
      std::string text = "[";
      for (size_t k = 0; k < arrayDefault.size(); ++k) text += (k ? "," : "") + arrayDefault[k];
      return text + "]";
    }
    case Kind::Int:
      return intDefault == 0 ? "" : std::to_string(intDefault);
  }
  // Reached only for a `kind` outside the enum's four values.
  return "";
}

std::string Flag::TypeWord() const {
  switch (kind) {
    case Kind::Bool:
      return "";
    case Kind::String:
      return "string";
    case Kind::StringArray:
      return "stringArray";
    case Kind::Int:
      return "int";
  }
  return "";
}

// Duplicates are checked within this set only; a clash between a command's own set, its persistent
// set or an ancestor's set is settled later, nearest first, by EffectiveFlags.
Flag& FlagSet::add(const std::string& name, char shorthand, Flag::Kind kind, const std::string& usage) {
  if (name.empty() || Lookup(name) || (shorthand != 0 && LookupShort(shorthand))) {
    // A programming error in the command definitions: stop at start-up.
    std::cerr << "flag redefined or unnamed: " << name << "\n";
    std::abort();
  }
  auto flag = std::make_unique<Flag>();
  flag->name = name;
  flag->shorthand = shorthand;
  flag->kind = kind;
  flag->usage = usage;
  // The Flag lives behind a unique_ptr, so its address does not move when flags_ reallocates;
  // callers keep references to its value fields.
  flags_.push_back(std::move(flag));
  return *flags_.back();
}

bool& FlagSet::Bool(const std::string& name, char shorthand, bool defaultValue, const std::string& usage) {
  Flag& f = add(name, shorthand, Flag::Kind::Bool, usage);
  // Value and default both start from the registered default, which Reset and DefaultText read
  // back later.
  f.boolDefault = f.boolValue = defaultValue;
  return f.boolValue;
}

std::string& FlagSet::String(const std::string& name, char shorthand, const std::string& defaultValue,
                             const std::string& usage) {
  Flag& f = add(name, shorthand, Flag::Kind::String, usage);
  f.stringDefault = f.stringValue = defaultValue;
  return f.stringValue;
}

std::vector<std::string>& FlagSet::StringArray(const std::string& name, char shorthand,
                                               const std::vector<std::string>& defaultValue,
                                               const std::string& usage) {
  Flag& f = add(name, shorthand, Flag::Kind::StringArray, usage);
  f.arrayDefault = f.arrayValue = defaultValue;
  return f.arrayValue;
}

int& FlagSet::Int(const std::string& name, char shorthand, int defaultValue, const std::string& usage) {
  Flag& f = add(name, shorthand, Flag::Kind::Int, usage);
  f.intDefault = f.intValue = defaultValue;
  return f.intValue;
}

Flag* FlagSet::Lookup(const std::string& name) const {
  for (const auto& f : flags_)
    if (f->name == name) return f.get();
  return nullptr;
}

Flag* FlagSet::LookupShort(char shorthand) const {
  // Zero means "no short form"; without this check, a lookup of 0 would match every flag that has
  // none.
  if (shorthand == 0) return nullptr;
  for (const auto& f : flags_)
    if (f->shorthand == shorthand) return f.get();
  return nullptr;
}

void FlagSet::MarkHidden(const std::string& name) {
  // An unknown name is ignored silently.
  if (Flag* f = Lookup(name)) f->hidden = true;
}

// ---- Commands ----------------------------------------------------------------

Command::Command(std::string use, std::string shortHelp, std::string longHelp)
    : use(std::move(use)), shortHelp(std::move(shortHelp)), longHelp(std::move(longHelp)) {}

std::string Command::Name() const {
  // The text before the first blank, so "init [path]" gives "init"; the whole `use` when there is
  // no blank.
  return use.substr(0, use.find(' '));
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  // Sets the parent link that CommandPath, Root and the inheritance of persistent flags walk
  // upwards; the parent owns the child from here on.
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

std::vector<Command*> Command::Commands() const {
  std::vector<Command*> out;
  for (const auto& c : children_) out.push_back(c.get());
  // A stable sort keeps registration order among children with equal names.
  std::stable_sort(out.begin(), out.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return out;
}

Command* Command::FindCommand(const std::string& name) const {
  // An empty word never matches, not even a child whose `use` starts with a blank and so has an
  // empty Name.
  if (name.empty()) return nullptr;
  for (const auto& c : children_)
    if (c->Name() == name) return c.get();
  return nullptr;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

std::string Command::CommandPath() const {
  if (!parent_) return Name();
  return parent_->CommandPath() + " " + Name();
}

bool Command::HasAvailableSubCommands() const {
  for (const auto& c : children_)
    if (!c->hidden && !c->Name().empty()) return true;
  return false;
}

namespace {

// Adds the flags of `set` that no nearer flag of the same name hides. (A short
// form used by two flags belongs to the nearer one.)
void addUnique(std::vector<Flag*>& out, const FlagSet& set) {
  for (const auto& f : set.All()) {
    // Only names are compared; a short letter shared by two kept flags is settled by lookups
    // returning the first one in this order.
    bool hiddenByNearer = std::any_of(out.begin(), out.end(), [&](Flag* g) { return g->name == f->name; });
    if (!hiddenByNearer) out.push_back(f.get());
  }
}

}  // namespace

std::vector<Flag*> Command::localFlags() const {
  std::vector<Flag*> out;
  // Own flags go in before persistent ones, so an own flag hides a persistent flag of the same
  // name.
  addUnique(out, flags_);
  addUnique(out, persistentFlags_);
  return out;
}

std::vector<Flag*> Command::EffectiveFlags() const {
  std::vector<Flag*> out = localFlags();
  // Ancestors are added nearest first, so a parent's persistent flag hides a grandparent's flag of
  // the same name.
  for (const Command* c = parent_; c; c = c->parent_) addUnique(out, c->persistentFlags_);
  return out;
}

std::vector<Flag*> Command::inheritedFlags() const {
  std::vector<Flag*> all = EffectiveFlags();
  // Relies on EffectiveFlags starting with exactly the localFlags list; with 2 local flags and 3
  // inherited ones, the slice is the last 3.
  size_t local = localFlags().size();
  return std::vector<Flag*>(all.begin() + static_cast<std::ptrdiff_t>(local), all.end());
}

Flag* Command::LookupFlag(const std::string& name) const {
  // EffectiveFlags is rebuilt on each call, and the first match is the nearest flag of that name.
  for (Flag* f : EffectiveFlags())
    if (f->name == name) return f;
  return nullptr;
}

Flag* Command::LookupShortFlag(char shorthand) const {
  if (shorthand == 0) return nullptr;
  for (Flag* f : EffectiveFlags())
    if (f->shorthand == shorthand) return f;
  return nullptr;
}

bool Command::GetBool(const std::string& name) const {
  Flag* f = LookupFlag(name);
  // The getters return the zero value (false, "", empty, 0) when no flag of that name is in
  // effect.
  return f && f->boolValue;
}

std::string Command::GetString(const std::string& name) const {
  Flag* f = LookupFlag(name);
  return f ? f->stringValue : std::string();
}

std::vector<std::string> Command::GetStringArray(const std::string& name) const {
  Flag* f = LookupFlag(name);
  return f ? f->arrayValue : std::vector<std::string>();
}

int Command::GetInt(const std::string& name) const {
  Flag* f = LookupFlag(name);
  return f ? f->intValue : 0;
}

bool Command::Changed(const std::string& name) const {
  Flag* f = LookupFlag(name);
  return f && f->changed;
}

void Command::ResetFlags() {
  for (const auto& f : flags_.All()) f->Reset();
  for (const auto& f : persistentFlags_.All()) f->Reset();
  // The recursion goes downwards only; RunCommandLine calls it on the root, so the whole tree is
  // reset.
  for (const auto& c : children_) c->ResetFlags();
}

// ---- Help --------------------------------------------------------------------

namespace {

std::string padRight(const std::string& s, size_t width) {
  // Never truncates: text already at or past `width` is returned as it is.
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// Help lines of `flags`; a short form is shown where `cmd` reads it as that flag.
std::string flagLines(const Command& cmd, std::vector<Flag*> flags) {
  // `flags` is taken by value, so the filtering and sorting act on a copy.
  flags.erase(std::remove_if(flags.begin(), flags.end(), [](Flag* f) { return f->hidden; }), flags.end());
  std::sort(flags.begin(), flags.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
  std::vector<std::string> left;
  size_t width = 0;
  for (Flag* f : flags) {
    // The letter is shown only when this command reads it as this very flag; an inherited flag
    // whose letter a nearer flag took shows its long form only. "  -v, --" and "      --" are both
    // 8 characters wide, so the names line up.
    bool shortShown = f->shorthand != 0 && cmd.LookupShortFlag(f->shorthand) == f;
    std::string text = shortShown ? std::string("  -") + f->shorthand + ", --" : std::string("      --");
    text += f->name;
    if (!f->TypeWord().empty()) text += " " + f->TypeWord();
    width = std::max(width, text.size());
    left.push_back(std::move(text));
  }
  std::string out;
  for (size_t k = 0; k < flags.size(); ++k) {
    // Usage starts three blanks after the widest left column.
    out += padRight(left[k], width) + "   " + flags[k]->usage;
    std::string def = flags[k]->DefaultText();
    if (!def.empty()) out += " (default " + def + ")";
    out += "\n";
  }
  return out;
}

}  // namespace

std::string Command::UsageText() const {
  std::ostringstream out;
  // Uses the full `use`, hint included, under the parent's path, as in "quarn init [path]".
  std::string useLine = parent_ ? parent_->CommandPath() + " " + use : use;
  out << "Usage:\n";
  if (Runnable()) out << "  " << useLine << " [flags]\n";
  if (HasAvailableSubCommands()) out << "  " << CommandPath() << " [command]\n";
  // A command that is neither runnable nor has visible children still gets a usage line.
  if (!Runnable() && !HasAvailableSubCommands()) out << "  " << useLine << " [flags]\n";

  if (!example.empty()) out << "\nExamples:\n" << example << "\n";

  if (HasAvailableSubCommands()) {
    size_t width = 0;
    for (Command* c : Commands())
      if (!c->hidden) width = std::max(width, c->Name().size());
    out << "\nAvailable Commands:\n";
    for (Command* c : Commands()) {
      if (c->hidden || c->Name().empty()) continue;
      out << "  " << padRight(c->Name(), width) << "   " << c->shortHelp << "\n";
    }
  }

  std::string local = flagLines(*this, localFlags());
  if (!local.empty()) out << "\nFlags:\n" << local;
  std::string inherited = flagLines(*this, inheritedFlags());
  if (!inherited.empty()) out << "\nGlobal Flags:\n" << inherited;

  if (HasAvailableSubCommands())
    out << "\nUse \"" << CommandPath() << " [command] --help\" for more information about a command.\n";
  return out.str();
}

std::string Command::HelpText() const {
  // Falls back to shortHelp when longHelp is empty; the blank line goes in only when some text
  // exists.
  const std::string& text = longHelp.empty() ? shortHelp : longHelp;
  std::string out;
  if (!text.empty()) out = text + "\n\n";
  return out + UsageText();
}

// ---- Running a line ------------------------------------------------------------

namespace {

bool isFlagWord(const std::string& w) {
  // A lone "-" is not a flag word, so it passes through as a positional word.
  return w.size() > 1 && w[0] == '-';
}
bool isLongFlagWord(const std::string& w) {
  // A lone "--" is not a long flag word; callers treat it as the end of flags.
  return w.size() > 2 && w[0] == '-' && w[1] == '-';
}

// Whether the flag word `w`, read on `cmd`, takes the word `next` after it as
// its value. An unknown flag is taken to have a value unless `next` looks like a flag.
bool consumesNextWord(const Command& cmd, const std::string& w, const std::string& next) {
  if (isLongFlagWord(w)) {
    // "--name=value" carries its value, so the next word is never taken.
    if (w.find('=') != std::string::npos) return false;
    Flag* f = cmd.LookupFlag(w.substr(2));
    return f ? f->TakesValue() : !isFlagWord(next);
  }
  // Walks a short cluster. "-vm x", with v a switch and m a value flag, takes "x"; "-mfile" does
  // not, since a value letter that is not last has its value attached; "-v=x" does not either.
  for (size_t j = 1; j < w.size(); ++j) {
    bool last = j + 1 == w.size();
    Flag* f = cmd.LookupShortFlag(w[j]);
    if (!f) return last && !isFlagWord(next);
    if (f->TakesValue()) return last;
    if (!last && w[j + 1] == '=') return false;
  }
  return false;
}

// The line in the form handed to CLI11: every known flag as "--name" or
// "--name=value" (an empty value as "--name" followed by an empty word),
// positional words as they stand. Unknown flags are refused unless `cmd`
// accepts them, in which case they are passed on for CLI11 to ignore.
Result<std::vector<std::string>> normalise(const Command& cmd, const std::vector<std::string>& words) {
  std::vector<std::string> out;
  auto emitValue = [&out](const Flag& f, const std::string& value) {
    // An empty value for a value flag becomes two words, "--name" and "". Any other value becomes
    // "--name=value", so "-v=false" on a switch becomes "--verbose=false".
    if (value.empty() && f.TakesValue()) {
      out.push_back("--" + f.name);
      out.push_back("");
    } else {
      out.push_back("--" + f.name + "=" + value);
    }
  };
  const bool refuseUnknown = !cmd.acceptUnknownFlags;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      // "--" and every word after it are copied as they stand; CLI11 reads the words after "--" as
      // positional.
      out.insert(out.end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
      break;
    }
    if (!isFlagWord(w)) {
      out.push_back(w);
      continue;
    }
    if (isLongFlagWord(w)) {
      size_t eq = w.find('=');
      // For "--out=x", eq is 5 and the name is w.substr(2, 3), which is "out".
      std::string name = w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      Flag* f = cmd.LookupFlag(name);
      if (!f) {
        if (refuseUnknown) return Error(Sprintf("unknown flag: --%s", name));
        // Ignored, together with the word taken as its value.
        if (i + 1 < words.size() && consumesNextWord(cmd, w, words[i + 1])) ++i;
      } else if (eq != std::string::npos) {
        emitValue(*f, w.substr(eq + 1));
      } else if (f->TakesValue() && i + 1 < words.size()) {
        emitValue(*f, words[++i]);
      } else if (f->TakesValue()) {
        return Error(Sprintf("flag needs an argument: --%s", name));
      } else {
        out.push_back("--" + name);
      }
      continue;
    }
    // Each letter of a short cluster is read in turn until one consumes the rest of the word or
    // the next word.
    for (size_t j = 1; j < w.size(); ++j) {
      Flag* f = cmd.LookupShortFlag(w[j]);
      if (!f) {
        if (refuseUnknown) return Error(Sprintf("unknown shorthand flag: '%c'", w[j]));
        // Ignored, together with the word taken as its value.
        if (j + 1 == w.size() && i + 1 < words.size() && !isFlagWord(words[i + 1])) ++i;
        break;
      }
      if (!f->TakesValue()) {
        if (j + 1 < w.size() && w[j + 1] == '=') {
          emitValue(*f, w.substr(j + 2));
          break;
        }
        out.push_back("--" + f->name);
        continue;
      }
      std::string attached = w.substr(j + 1);
      if (!attached.empty()) {
        // "-mfile" and "-m=file" both give "file"; in "-vmfile", v is emitted first as a switch.
        if (attached[0] == '=') attached.erase(0, 1);
        emitValue(*f, attached);
      } else if (i + 1 < words.size()) {
        emitValue(*f, words[++i]);
      } else {
        // Nothing follows the letter here, so `w` holds no value and the message names flags only.
        return Error(Sprintf("flag needs an argument: '%c' in %s", w[j], w));
      }
      break;
    }
  }
  return out;
}

// Parses the flags of `cmd` from `words`; returns the positional words.
Result<std::vector<std::string>> parseFlags(Command& cmd, const std::vector<std::string>& words) {
  Result<std::vector<std::string>> line = normalise(cmd, words);
  if (!line.ok()) return line.error();

  // A fresh CLI::App on each run, bound directly to the Flag value fields, so parsing writes into
  // them.
  CLI::App app(cmd.longHelp, cmd.Name());
  // Calling it with no name removes CLI11's own help flag, so "--help" reaches CLI11 only as a
  // registered Flag.
  app.set_help_flag();
  // Any word that CLI11 cannot place makes parse throw, which becomes the returned error.
  app.allow_extras(false);
  std::vector<std::pair<Flag*, CLI::Option*>> bound;
  for (Flag* f : cmd.EffectiveFlags()) {
    const std::string name = "--" + f->name;
    CLI::Option* opt = nullptr;
    switch (f->kind) {
      case Flag::Kind::Bool:
        opt = app.add_flag(name, f->boolValue, f->usage);
        break;
      case Flag::Kind::String:
        opt = app.add_option(name, f->stringValue, f->usage)
                  ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        break;
      case Flag::Kind::StringArray:
        // Each occurrence takes exactly one word, and TakeAll keeps every one, so "-p a -p b"
        // gives both.
        opt = app.add_option(name, f->arrayValue, f->usage)
                  ->expected(1)
                  ->allow_extra_args(false)
                  ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        break;
      case Flag::Kind::Int:
        opt = app.add_option(name, f->intValue, f->usage)
                  ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        break;
    }
    bound.emplace_back(f, opt);
  }
  std::vector<std::string> positionals;
  // Collects every positional word, including those after "--".
  app.add_option("args", positionals);

  // The vector overload of CLI11's parse takes its words in reverse order, consuming them from the
  // back.
  std::vector<std::string> reversed(line->rbegin(), line->rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return Error(e.what());
  }
  // `changed` comes from CLI11's count; a flag absent from this line keeps the false that
  // ResetFlags set.
  for (auto& [flag, opt] : bound) flag->changed = opt->count() > 0;
  return positionals;
}

// Function-local statics are built on first use, so no order of static initialisation across files
// matters.
std::mutex& exitHookMutex() {
  static std::mutex mu;
  return mu;
}
std::function<void(int)>& exitHook() {
  static std::function<void(int)> hook;
  return hook;
}

}  // namespace

Command& Resolve(Command& root, const std::vector<std::string>& words, std::vector<std::string>* rest) {
  Command* cur = &root;
  // Marks the words used as command names; every other word, flags typed before a sub-command
  // included, is left for the final command.
  std::vector<bool> taken(words.size(), false);
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Words after "--" never name a command.
    if (w == "--") break;
    if (isFlagWord(w)) {
      // A word that names a sub-command is never taken as the value of an unknown flag.
      if (i + 1 < words.size() && consumesNextWord(*cur, w, words[i + 1]) && !cur->FindCommand(words[i + 1]))
        ++i;
      continue;
    }
    Command* next = cur->FindCommand(w);
    // The first positional word that names no child ends the walk; it and the later words stay as
    // positional words.
    if (!next) break;
    cur = next;
    taken[i] = true;
  }
  if (rest) {
    rest->clear();
    for (size_t i = 0; i < words.size(); ++i)
      if (!taken[i]) rest->push_back(words[i]);
  }
  return *cur;
}

Command::ArgsCheck ArbitraryArgs() {
  // Returns the default Error, which refuses nothing.
  return [](Command&, const std::vector<std::string>&) { return Error(); };
}

bool AsksForHelp(const Command& cmd, const std::vector<std::string>& words, const std::string& valueLetters,
                 const std::vector<std::string>& valueNames) {
  // Help counts only as a switch named "help"; a value flag with that name is never taken as a
  // help request.
  auto isHelp = [](const Flag* f) { return f->name == "help" && !f->TakesValue(); };
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") return false;
    if (!isFlagWord(w)) continue;
    const bool nextIsValue = i + 1 < words.size() && !isFlagWord(words[i + 1]);
    if (isLongFlagWord(w)) {
      if (w.find('=') != std::string::npos) continue;
      const std::string name = w.substr(2);
      Flag* f = cmd.LookupFlag(name);
      if (f && isHelp(f)) return true;
      // An unknown long name takes the next word when it is listed in valueNames or the next word
      // is not flag-like.
      if (f ? f->TakesValue()
            : std::find(valueNames.begin(), valueNames.end(), name) != valueNames.end() || nextIsValue)
        ++i;
      continue;
    }
    for (size_t j = 1; j < w.size(); ++j) {
      const bool last = j + 1 == w.size();
      Flag* f = cmd.LookupShortFlag(w[j]);
      if (!f) {
        // The rest of the word is taken as the unknown flag's (ignored) value.
        if (last && (valueLetters.find(w[j]) != std::string::npos || nextIsValue)) ++i;
        break;
      }
      if (f->TakesValue()) {
        if (last) ++i;
        break;
      }
      // "-v=..." hands the rest of the word to the switch, so no later letter counts, 'h'
      // included.
      if (!last && w[j + 1] == '=') break;
      if (isHelp(f)) return true;
    }
  }
  return false;
}

ShortKind ShortFlagKind(const Command& cmd, char letter) {
  Flag* f = cmd.LookupShortFlag(letter);
  if (!f) return ShortKind::Unknown;
  return f->TakesValue() ? ShortKind::Value : ShortKind::Switch;
}

Error RunCommandLine(Command& root, const std::vector<std::string>& words, std::ostream& err) {
  // Values left by an earlier line on the same tree would otherwise carry over, and `changed`
  // would not reflect this line.
  root.ResetFlags();
  std::vector<std::string> rest;
  Command& cmd = Resolve(root, words, &rest);

  Result<std::vector<std::string>> args = parseFlags(cmd, rest);
  if (!args.ok()) {
    err << "Error: " << args.error().Message() << "\n" << cmd.UsageText();
    err.flush();
    return args.error();
  }

  auto refuse = [&](const Error& e) {
    err << "Error: " << e.Message() << "\n" << cmd.UsageText();
    err.flush();
    return e;
  };
  // "help" in first place is handled like a help request only on a command without an action;
  // otherwise it is left to the action.
  const bool helpWord = !args->empty() && args->front() == "help";

  // The help switch wins over everything; a command without an action shows its help when given no
  // words or "help".
  if (cmd.GetBool("help") || (!cmd.Runnable() && (args->empty() || helpWord))) {
    console::Out() << cmd.HelpText();
    console::Out().flush();
    return Error();
  }
  // A word that names nothing never runs a command: under a command without
  // an action it is an unknown sub-command, on a command that reads no
  // positional words a stray word.
  if (!cmd.Runnable() || (!cmd.argsCheck && !args->empty() && !helpWord))
    return refuse(Error(Sprintf("unknown command %q for %q", args->front(), cmd.CommandPath())));

  // The argument check runs before any hook, so a refused line runs no code of the command.
  if (cmd.argsCheck) {
    if (Error checked = cmd.argsCheck(cmd, *args)) return refuse(checked);
  }

  // Only the nearest persistentPreRun runs, and it receives the command being run rather than the
  // command that owns the hook.
  for (Command* c = &cmd; c; c = c->Parent()) {
    if (c->persistentPreRun) {
      c->persistentPreRun(cmd, *args);
      break;
    }
  }
  if (cmd.preRun) cmd.preRun(cmd, *args);
  // `run` is present here, since a command without an action returned or was refused above.
  cmd.run(cmd, *args);
  return Error();
}

void ExitProcess(int code) {
  std::function<void(int)> hook;
  {
    // The hook is copied under the lock and called outside it, so a hook that throws or calls
    // SetExitHookForTest cannot deadlock.
    std::lock_guard<std::mutex> lock(exitHookMutex());
    hook = exitHook();
  }
  // A hook that throws, as a test hook does, leaves before std::exit is reached.
  if (hook) hook(code);
  // Buffered output is flushed before std::exit ends the process.
  console::Out().flush();
  std::cout.flush();
  std::cerr.flush();
  std::exit(code);
}

void SetExitHookForTest(std::function<void(int)> hook) {
  std::lock_guard<std::mutex> lock(exitHookMutex());
  exitHook() = std::move(hook);
}

}  // namespace quarn::cmd
