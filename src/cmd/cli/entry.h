// Start-up of the program: special first words, installation checks, the
// auto-accept switch, `init` routing, choice of product and manifest, the
// rewrite of the line, the logged (and audited) command line, and the run.
//
// The steps are functions over the line (element 0 is the program's path) so
// that they can be tested alone. A step that must end the run returns an
// error whose text is the fatal entry's message; its cause, when set, is the
// error logged with that entry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "common/error.h"

namespace quarn::cmd {

using Words = std::vector<std::string>;

// Whether `word` is a product key of the product table (constants/products.h).
bool IsProductKey(const std::string& word);
// The product's default manifest beside the executable.
std::string DefaultManifestPath(const std::string& key);
// "-h" or "--help".
bool IsHelpFlag(const std::string& word);

// How the short letters of a line read, taken from the command the line runs:
// switches, letters that take a value, and letters that take a password
// (besides "u" and "o", which always do; "m" always takes a value). A letter
// that the command does not know is read like a switch, so that a password
// typed after it is still found.
struct ShortFlagRules {
  std::string switches;
  std::string values;
  std::string passwords;
};
ShortFlagRules ShortFlagRulesFor(Command& root, const Words& line);

// The first manifest flag with a value: "-m" or "--manifest-file" followed by
// a further word, "-m=path" or "--manifest-file=path", and the short form
// written with its value attached or at the end of a cluster ("-mpath", "-qm path").
struct ManifestFlag {
  size_t index = 0;
  std::string value;
};
std::optional<ManifestFlag> FindManifestFlag(const Words& line, const ShortFlagRules& rules);

// The product key of a manifest: its first top-level section of the five products
// (tested in the order Ferrow, Orvalt, Sarnex, Pelmar, Dovrel).
Result<std::string> GetContainerNameFromManifest(const std::string& path);

// A copy of the line with password values replaced by "<REDACTED>" (up to the
// first "init" or "list"). Only flag words are looked at, from word 1 on: "-u"
// and "-o" in every spelling the command line accepts ("-u x", "-ux", "-u=x",
// "-yu x"), and any flag whose name contains "password" in any case
// ("--vantor-password x", "--vantor-password=x"). A password flag without a
// value is an error: "Invalid or missing value for argument: %s".
Result<Words> RedactSensitiveArgs(const Words& line, const ShortFlagRules& rules);

// Writes the redacted line to the main log (field `command`) and, when word 2
// is deploy, destroy, restart or stop, the start line and the line to the audit log.
Error LogCommand(const Words& line, const ShortFlagRules& rules);

// The line for an init request (word 1 "init", or a product key and "init"):
// unchanged after a product key; for a bare "init" the product comes from a
// manifest flag (Ferrow only) or from the numbered menu on standard input.
Result<Words> HandleInitCommand(const Words& line, const ShortFlagRules& rules);

// With a product key as word 1: cuts a help request down (returns true), or
// appends the product's default manifest when no manifest flag is given.
Result<bool> HandleExplicitContainerCommand(Words& line, const ShortFlagRules& rules);

// The manifest of the line; a default manifest found beside the executable
// (several: chosen in a menu on standard input) is appended as "-m" and its path.
Result<std::string> GetManifestFile(Words& line, const ShortFlagRules& rules);

// Puts the product key in front of the line (a help request becomes the key,
// the former word 1 and "--help").
Words RewriteForProduct(const Words& line, const std::string& key);

// Calls EnableAutoAcceptPrompts once for every word that is exactly "-y" or "--y".
void EnableAutoAcceptFromLine(const Words& line);

// A help request, found before the installation and any manifest are looked at.
// `Command`: the line names a command of the tree (a product group or below,
// `version`, `about`) and sets its help switch as that command reads the line;
// `line` is the program's path, the command's names and "--help". `ProductLeftOut`:
// the line names no command (the product comes from a manifest) and holds a
// help switch as the entry reads such a line ("-m", "-u", "-o" and
// "--manifest-file" take the next word as their value).
struct HelpRequest {
  enum class Kind { None, Command, ProductLeftOut };
  Kind kind = Kind::None;
  Words line;
};
HelpRequest FindHelpRequest(Command& root, const Words& line);

// Steps from the init routing to the rewrite: the line to run. `helpCut` is
// set when the line was cut down for a help request after a product key.
struct Dispatch {
  Words line;
  bool helpCut = false;
};
Result<Dispatch> DispatchLine(const Words& line, Command& root);

// The program.
int Main(int argc, char** argv);

}  // namespace quarn::cmd
