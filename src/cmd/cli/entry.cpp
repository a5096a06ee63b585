/*
 * Turns the raw argument vector into the line that the command tree runs. Main copies argv into
 * the shared ProcessArgs list and blanks password values in argv. It then settles help and the
 * special first words, checks the installation folders and starts logging. Every other line goes
 * to DispatchLine. DispatchLine derives ShortFlagRules from the command the line names and passes
 * them to each step that reads flags: init routing, explicit product handling, manifest lookup,
 * reading the product key from the manifest, and the rewrite that puts that key at word 1. Steps
 * return an Error rather than exiting; only fatal ends the process, after logging the message with
 * its cause.
 */
#include "cmd/cli/entry.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <sstream>

#include "cmd/cli/root.h"
#include "common/console.h"
#include "common/format.h"
#include "common/strings.h"
#include "constants/constants.h"
#include "constants/products.h"
#include "logging/logging.h"
#include "manifest/yamlDecode.h"
#include "quarnLib/manifestCheck.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

namespace {

// Written in place of every password value. Its length is also what scrubPasswordsFromArgv
// subtracts from a redacted word to learn how many leading characters were kept.
const char* const Redacted = "<REDACTED>";

// A position past the end gives an empty string, so callers can test word 1 or 2 of a short line
// without checking its size first.
std::string word(const Words& line, size_t k) {
  return k < line.size() ? line[k] : std::string();
}

std::string trim(const std::string& s) {
  const char* blanks = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(blanks);
  // An empty or all-blank string gives an empty result.
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string join(const Words& words) {
  std::string out;
  for (size_t k = 0; k < words.size(); ++k) {
    // Words are joined by single spaces with no quoting, so a word that holds spaces is not set
    // apart in the log.
    if (k) out += ' ';
    out += words[k];
  }
  return out;
}

// Letters that always take a value, whatever command runs: the manifest file
// and the two password forms.
const std::string alwaysValueLetters = "muo";

// In a single-dash word read as a cluster of short flags, the position of the
// first letter of `targets`, or npos when the reading stops before one: at a
// letter that takes another value or at a switch given its value with "=".
// Unknown letters are passed over like switches; a word holding anything but
// letters before the target is no cluster.
size_t findClusterLetter(const std::string& w, const ShortFlagRules& rules, const std::string& targets) {
  // Words shorter than two characters, words without a leading dash, and long flags are never read
  // as clusters.
  if (w.size() < 2 || w[0] != '-' || w[1] == '-') return std::string::npos;
  for (size_t j = 1; j < w.size(); ++j) {
    char c = w[j];
    if (c == '=') return std::string::npos;  // the rest is the value of the letter before
    // Flags are letters: "-30m" is a value (a relative time), never a cluster.
    if (!std::isalpha(static_cast<unsigned char>(c))) return std::string::npos;
    // Targets are checked before the value letters. For "-yu" with targets "uo" and 'y' a switch,
    // j=1 passes over 'y' and j=2 returns 2.
    if (Contains(targets, c)) return j;
    if (Contains(alwaysValueLetters, c) || Contains(rules.values, c) || Contains(rules.passwords, c))
      return std::string::npos;
    // For "-y=true" the reading stops at 'y', because the rest of the word is the switch's value.
    if (Contains(rules.switches, c) && j + 1 < w.size() && w[j + 1] == '=') return std::string::npos;
  }
  return std::string::npos;
}

// Where the value of a flag word starts: after "=" or directly after the flag
// letter at `letterPos`; npos when the value is the next word.
size_t attachedValueStart(const std::string& w, size_t letterPos) {
  // For "-mfile" with the letter at 1 this gives 2, for "-m=file" it gives 3, and for a bare "-m"
  // it gives npos.
  size_t start = letterPos + 1;
  if (start >= w.size()) return std::string::npos;
  if (w[start] == '=') ++start;
  return start;
}

// How a word names a password: not at all, with the value attached from
// `valueStart`, or with the value in the next word.
struct PasswordArg {
  bool is = false;
  size_t valueStart = std::string::npos;
};

PasswordArg passwordArgument(const std::string& w, const ShortFlagRules& rules) {
  PasswordArg arg;
  // A lone "-" and the end-of-flags marker "--" are never password flags.
  if (w.size() < 2 || w[0] != '-' || w == "--") return arg;
  size_t eq = w.find('=');
  std::string name = w.substr(0, eq);
  // Only the part before "=" is tested, without regard to case, so "--Vantor-PASSWORD=x" matches
  // and its value starts just after the "=".
  if (lower(name).find("password") != std::string::npos) {
    arg.is = true;
    arg.valueStart = eq == std::string::npos ? std::string::npos : eq + 1;
    return arg;
  }
  // 'u' and 'o' always name passwords; the resolved command adds the short letters of its flags
  // whose names contain "password".
  const std::string passwordLetters = "uo" + rules.passwords;
  if (w[1] == '-') {
    // "--u" is no flag of the tool, but it is redacted like "-u" all the same.
    std::string longName = name.substr(2);
    if (longName.size() == 1 && Contains(passwordLetters, longName[0])) {
      arg.is = true;
      arg.valueStart = eq == std::string::npos ? std::string::npos : eq + 1;
    }
    return arg;
  }
  // The short form is a cluster reading: "-yu" finds 'u' at 2 with the value in the next word, and
  // "-u=x" finds 'u' at 1 with the value from 3.
  size_t j = findClusterLetter(w, rules, passwordLetters);
  if (j == std::string::npos) return arg;
  arg.is = true;
  arg.valueStart = attachedValueStart(w, j);
  return arg;
}

Error fatalWithCause(const std::string& message, const Error& cause) {
  return Error(message, cause);
}

// A manifest flag as the last word, with no value after it.
Error danglingManifestFlag(const Words& line, const ShortFlagRules& rules) {
  // A line that holds only the program path has no flag to check.
  if (line.size() < 2) return Error();
  const std::string& w = line.back();
  if (w == "--manifest-file") return Error("flag needs an argument: --manifest-file");
  // "-qm" as the last word finds 'm' at 2, which is the last position, so it is an error. "-mfile"
  // carries its value and passes.
  size_t j = findClusterLetter(w, rules, "m");
  if (j != std::string::npos && j + 1 == w.size())
    return Error(Sprintf("flag needs an argument: 'm' in %s", w));
  return Error();
}

Result<bool> pathExists(const std::string& path) {
  // The error_code overload turns a failed stat into an Error of the form "stat path: reason"
  // instead of an exception.
  std::error_code ec;
  bool exists = std::filesystem::exists(path, ec);
  if (ec) return Error(Sprintf("stat %s: %s", path, ec.message()));
  return exists;
}

}  // namespace

bool IsProductKey(const std::string& w) {
  return constants::FindProduct(w) != nullptr;
}

std::string DefaultManifestPath(const std::string& key) {
  const constants::ProductRow* row = constants::FindProduct(key);
  return row ? row->manifestPath() : std::string();
}

bool IsHelpFlag(const std::string& w) {
  return w == "-h" || w == "--help";
}

ShortFlagRules ShortFlagRulesFor(Command& root, const Words& line) {
  // Word 0, the program path, is dropped before resolving. An empty line resolves from an empty
  // list.
  Words words(line.empty() ? line.begin() : line.begin() + 1, line.end());
  Command& cmd = Resolve(root, words);
  ShortFlagRules rules;
  for (Flag* f : cmd.EffectiveFlags()) {
    // A shorthand of 0 marks a flag with no short letter.
    if (f->shorthand == 0) continue;
    if (!f->TakesValue())
      rules.switches += f->shorthand;
    else if (lower(f->name).find("password") != std::string::npos)
      rules.passwords += f->shorthand;
    else
      rules.values += f->shorthand;
  }
  return rules;
}

std::optional<ManifestFlag> FindManifestFlag(const Words& line, const ShortFlagRules& rules) {
  const std::string longForm = "--manifest-file";
  // The search starts at word 1 and returns the first flag that has a value. A "--manifest-file"
  // with nothing after it gives no result.
  for (size_t i = 1; i < line.size(); ++i) {
    const std::string& w = line[i];
    if (w == longForm) {
      if (i + 1 < line.size()) return ManifestFlag{i, line[i + 1]};
      continue;
    }
    // rfind with position 0 works as a prefix test for "--manifest-file=".
    if (w.rfind(longForm + "=", 0) == 0) return ManifestFlag{i, w.substr(longForm.size() + 1)};
    size_t j = findClusterLetter(w, rules, "m");
    if (j == std::string::npos) continue;
    size_t start = attachedValueStart(w, j);
    if (start != std::string::npos) return ManifestFlag{i, w.substr(start)};
    // For "-qm path" the value is the next word, but the returned index is that of the flag word.
    if (i + 1 < line.size()) return ManifestFlag{i, line[i + 1]};
  }
  return std::nullopt;
}

Result<std::string> GetContainerNameFromManifest(const std::string& path) {
  int openErrno = 0;
  // openErrno is set only when opening failed, which separates open failures from read failures in
  // the messages below.
  Result<std::string> content = lib::ReadManifestFile(path, &openErrno);
  if (!content.ok()) {
    if (openErrno != 0) {
      std::string reason = lower(std::strerror(openErrno));
      return Error(
          Sprintf("failed to open manifest file: %s, error: %v", path, Sprintf("open %s: %s", path, reason)));
    }
    std::error_code ec;
    // A directory is reported as a parse failure with a "read path: is a directory" cause.
    if (std::filesystem::is_directory(path, ec))
      return Error(Sprintf("failed to parse manifest file: %s, error: %v", path,
                           Sprintf("read %s: is a directory", path)));
    return Error(Sprintf("failed to read manifest file: %s, error: %v", path, content.error().Message()));
  }

  // The YAML reader's own message is a last resort: where the line pre-check
  // finds the fault, its message (with the line number) says it better.
  auto parseError = [&](const Error& yamlError) {
    // The line pre-check runs on the raw text only after YAML loading or the shape test has
    // failed.
    Error lineFault = lib::CheckYamlText(*content, {});
    return Error(Sprintf("failed to parse manifest file: %s, error: %v", path,
                         lineFault ? lineFault.Message() : yamlError.Message()));
  };
  Result<YAML::Node> loaded = manifest::LoadYaml(*content);
  if (!loaded.ok()) return parseError(loaded.error());
  const YAML::Node& doc = *loaded;
  // An empty document loads as null and passes this test, then finds no keys below. A scalar or a
  // sequence fails here.
  if (!doc.IsNull() && !doc.IsMap()) return parseError(Error("the document is not a mapping"));

  std::set<std::string> keys;
  if (doc.IsMap()) {
    for (const auto& item : doc)
      if (item.first.IsScalar()) keys.insert(item.first.Scalar());
  }
  // The order of Products() decides: when a manifest holds sections of two products, the earlier
  // row's key is returned.
  for (const constants::ProductRow& row : constants::Products())
    if (keys.count(row.manifestSection)) return std::string(row.key);
  return Error(Sprintf("unable to determine container name from manifest file: %s", path));
}

Result<Words> RedactSensitiveArgs(const Words& line, const ShortFlagRules& rules) {
  Words out = line;
  for (size_t i = 1; i < line.size(); ++i) {
    const std::string& w = line[i];
    // Words after the first "init" or "list" are left exactly as typed.
    if (w == "init" || w == "list") break;
    PasswordArg arg = passwordArgument(w, rules);
    if (!arg.is) continue;
    if (arg.valueStart != std::string::npos) {
      out[i] = w.substr(0, arg.valueStart) + Redacted;
      continue;
    }
    // The value word must exist and must not start with "-", so "-u -y" is an error. An empty next
    // word is accepted and redacted.
    if (i + 1 >= line.size() || (!line[i + 1].empty() && line[i + 1][0] == '-'))
      return Error(Sprintf("Invalid or missing value for argument: %s", w));
    // Skips the value word so that it is not tested as a flag.
    out[++i] = Redacted;
  }
  return out;
}

Error LogCommand(const Words& line, const ShortFlagRules& rules) {
  Result<Words> redacted = RedactSensitiveArgs(line, rules);
  // A redaction error stops the logging; logOrDie turns it into a fatal exit.
  if (!redacted.ok()) return redacted.error();
  const std::string text = join(*redacted);
  logging::FileLogger().Info().Str("command", text).Send();
  // Word 2 is the subcommand because lines are logged after the product key has been put at word
  // 1.
  const std::string sub = word(line, 2);
  if (sub == "deploy" || sub == "destroy" || sub == "restart" || sub == "stop") {
    logging::AuditLogger().Info().Msgf("---quarn ver %s started---", constants::ProgramVersion);
    logging::AuditLogger().Info().Msgf("command : %s", text);
  }
  return Error();
}

Result<Words> HandleInitCommand(const Words& line, const ShortFlagRules& rules) {
  // A product key followed by "init" runs as typed.
  if (IsProductKey(word(line, 1))) return line;

  // {"quarn","init","-m","f.yaml"} becomes {"quarn","","init","-m","f.yaml"}; the empty word 1 is
  // filled below with the chosen key.
  Words rewritten = {word(line, 0), "", "init"};
  if (line.size() > 2) rewritten.insert(rewritten.end(), line.begin() + 2, line.end());

  std::optional<ManifestFlag> manifest = FindManifestFlag(line, rules);
  // A manifest flag with an empty value is treated like no flag, and the menu is shown.
  if (manifest && !manifest->value.empty()) {
    logging::FileLogger().Info().Msgf("Using manifest file: %s", manifest->value);
    Result<std::string> key = GetContainerNameFromManifest(manifest->value);
    if (!key.ok()) return fatalWithCause("failed to determine container name", key.error());
    // A bare init with a manifest accepts only a "ferrow" manifest.
    if (*key != "ferrow")
      return Error(Sprintf("Invalid command option for container in manifest file: %s", *key));
    rewritten[1] = *key;
    return rewritten;
  }

  std::ostream& out = console::Out();
  out << "Select a container type to initialize:\n";
  for (const constants::ProductRow& row : constants::Products()) out << row.initMenuLine << "\n";
  // Asks until a valid answer comes; end of input ends the loop with an error.
  while (true) {
    out << "Enter the number of the container type: ";
    out.flush();
    Result<std::string> answer = console::ReadLine();
    if (!answer.ok()) {
      out << "\n";
      out.flush();
      return fatalWithCause("No container type selected: end of input", answer.error());
    }
    std::string choice = trim(*answer);
    logging::FileLogger().Info().Msgf("User selected container type: %s", choice);
    // After trimming, exactly one digit from 1 to 5 is accepted and indexes Products() from 0: " 3
    // " picks row 2, while "03" is asked again.
    if (choice.size() == 1 && choice[0] >= '1' && choice[0] <= '5') {
      rewritten[1] = constants::Products()[static_cast<size_t>(choice[0] - '1')].key;
      return rewritten;
    }
    out << "Invalid selection. Please enter 1, 2, or 3, 4 or 5.\n";
  }
}

Result<bool> HandleExplicitContainerCommand(Words& line, const ShortFlagRules& rules) {
  const std::string key = word(line, 1);
  // A first word that is not a product key returns false, so the caller goes on to search for a
  // manifest.
  if (!IsProductKey(key)) return false;
  if (IsHelpFlag(word(line, 2))) {
    // {"quarn","ferrow","-h","-m","x"} becomes {"quarn","ferrow","--help"}; the other words are
    // dropped.
    line = {word(line, 0), key, "--help"};
    return true;
  }
  if (IsHelpFlag(word(line, 3))) {
    // {"quarn","ferrow","deploy","--help","-v"} becomes {"quarn","ferrow","deploy","--help"}.
    line = {word(line, 0), key, word(line, 2), "--help"};
    return true;
  }
  // When a manifest flag is already given, the line is left alone and GetManifestFile reads that
  // flag later.
  if (FindManifestFlag(line, rules)) return false;

  const std::string path = DefaultManifestPath(key);
  Result<bool> exists = pathExists(path);
  if (!exists.ok() || !*exists) {
    // When stat succeeded but the file is absent, a cause is built that reads like a stat error.
    Error cause = exists.ok() ? Error(Sprintf("stat %s: no such file or directory", path)) : exists.error();
    return fatalWithCause(Sprintf("Default manifest file not found for container '%s': %s", key, path),
                          cause);
  }
  // The path is appended as "-m" so that FindManifestFlag in GetManifestFile picks it up.
  line.push_back("-m");
  line.push_back(path);
  return false;
}

Result<std::string> GetManifestFile(Words& line, const ShortFlagRules& rules) {
  if (std::optional<ManifestFlag> manifest = FindManifestFlag(line, rules)) return manifest->value;

  struct Found {
    const constants::ProductRow* product;
    std::string path;
  };
  std::vector<Found> found;
  // Each product's default path is tested in ProductsBySearchRank order, which also fixes the menu
  // numbers. A failed stat counts as absent.
  for (const constants::ProductRow* row : constants::ProductsBySearchRank()) {
    std::string path = row->manifestPath();
    Result<bool> exists = pathExists(path);
    if (exists.ok() && *exists) found.push_back({row, path});
  }
  if (found.empty()) return Error(Sprintf("No manifest file found in %s", constants::InstallDir()));

  size_t chosen = 0;
  // A single manifest found is used without asking.
  if (found.size() > 1) {
    std::ostream& out = console::Out();
    out << "Multiple manifests found. Please select a container type:\n";
    for (size_t k = 0; k < found.size(); ++k)
      out << Sprintf("%d. %s (%s)", k + 1, found[k].product->displayName, found[k].path) << "\n";
    while (true) {
      out << "\nEnter the number of the container: ";
      out.flush();
      Result<std::string> answer = console::ReadLine();
      if (!answer.ok()) {
        out << "\n";
        out.flush();
        return fatalWithCause("No manifest selected: end of input", answer.error());
      }
      std::string text = trim(*answer);
      int number = 0;
      // The whole trimmed answer must parse as an int: "2x", "" and "+1" are rejected, and so is a
      // number out of int range.
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
      bool isNumber = ec == std::errc() && end == text.data() + text.size() && !text.empty();
      // A rejected answer is logged as 0.
      if (!isNumber) number = 0;
      logging::FileLogger().Info().Msgf("User selected container number: %d", number);
      if (isNumber && number >= 1 && static_cast<size_t>(number) <= found.size()) {
        chosen = static_cast<size_t>(number - 1);
        break;
      }
      out << "Invalid choice. Please try again.\n";
    }
  }
  // The chosen manifest is appended as "-m" and its path, so later steps see it on the line.
  line.push_back("-m");
  line.push_back(found[chosen].path);
  return found[chosen].path;
}

Words RewriteForProduct(const Words& line, const std::string& key) {
  if (word(line, 1) == key) return line;
  // A help flag anywhere after word 0 cuts the line down. {"quarn","deploy","-m","f","-h"} with
  // key "sarnex" becomes {"quarn","sarnex","deploy","--help"}.
  bool help = line.size() > 1 && std::any_of(line.begin() + 1, line.end(), IsHelpFlag);
  if (help) return {word(line, 0), key, word(line, 1), "--help"};
  Words out = {word(line, 0), key};
  // Otherwise the key is inserted at word 1: {"quarn","deploy","-m","f"} becomes
  // {"quarn","ferrow","deploy","-m","f"}.
  if (line.size() > 1) out.insert(out.end(), line.begin() + 1, line.end());
  return out;
}

void EnableAutoAcceptFromLine(const Words& line) {
  for (size_t i = 1; i < line.size(); ++i)
    if (line[i] == "-y" || line[i] == "--y") lib::EnableAutoAcceptPrompts();
}

HelpRequest FindHelpRequest(Command& root, const Words& line) {
  const Words words(line.size() > 1 ? line.begin() + 1 : line.end(), line.end());
  Words rest;
  Command& cmd = Resolve(root, words, &rest);
  HelpRequest request;
  // When resolving stops at the root, no command is named, and the request can only be
  // ProductLeftOut.
  if (&cmd == &root) {
    if (AsksForHelp(root, words, alwaysValueLetters, {"manifest-file"}))
      request.kind = HelpRequest::Kind::ProductLeftOut;
    return request;
  }
  if (!AsksForHelp(cmd, rest)) return request;
  request.kind = HelpRequest::Kind::Command;
  Words names;
  // Walks up to the root, which has no parent and is left out, putting each name first: "deploy"
  // under "ferrow" gives {"ferrow","deploy"}.
  for (const Command* c = &cmd; c->Parent() != nullptr; c = c->Parent())
    names.insert(names.begin(), c->Name());
  request.line = {word(line, 0)};
  request.line.insert(request.line.end(), names.begin(), names.end());
  request.line.push_back("--help");
  return request;
}

Result<Dispatch> DispatchLine(const Words& line, Command& root) {
  const ShortFlagRules rules = ShortFlagRulesFor(root, line);
  // A manifest flag left dangling at the end is reported before any prompt or file lookup.
  if (Error err = danglingManifestFlag(line, rules)) return err;
  const std::string w1 = word(line, 1);
  if (w1 == "init" || word(line, 2) == "init") {
    // "init" as word 2 needs a product key as word 1.
    if (w1 != "init" && !IsProductKey(w1)) return Error(Sprintf("Invalid container name: %s", w1));
    Result<Words> rewritten = HandleInitCommand(line, rules);
    if (!rewritten.ok()) return rewritten.error();
    return Dispatch{*rewritten, false};
  }

  Words words = line;
  Result<bool> cut = HandleExplicitContainerCommand(words, rules);
  if (!cut.ok()) return cut.error();
  // A help request that was cut down skips the manifest lookup.
  if (*cut) return Dispatch{words, true};

  Result<std::string> manifest = GetManifestFile(words, rules);
  if (!manifest.ok()) return manifest.error();
  Result<std::string> key = GetContainerNameFromManifest(*manifest);
  if (!key.ok()) return fatalWithCause("failed to determine container name", key.error());
  // A product named on the line is never swapped for the manifest's.
  if (IsProductKey(w1) && w1 != *key)
    return Error(
        Sprintf("The manifest file %s is a %s manifest, but the command is for %s", *manifest, *key, w1));
  return Dispatch{RewriteForProduct(words, *key), false};
}

namespace {

[[noreturn]] void fatal(const Error& err) {
  logging::MainLogger().Fatal().Err(err.Cause()).Msg(err.Message());
  ExitProcess(1);
}

void logOrDie(Command& root, const Words& line) {
  // The rules are built from the line being logged, which may already be the rewritten one.
  Error err = LogCommand(line, ShortFlagRulesFor(root, line));
  if (err) fatal(err);
}

// Overwrites the password values of the program's own arguments, so that the
// process list does not show them once the program has read them.
void scrubPasswordsFromArgv(int argc, char** argv, Command& root) {
  Words original(argv, argv + argc);
  Result<Words> redacted = RedactSensitiveArgs(original, ShortFlagRulesFor(root, original));
  // If redaction fails, argv is left untouched; the same error comes back when the line is logged.
  if (!redacted.ok()) return;
  const size_t marker = std::strlen(Redacted);
  for (size_t i = 1; i < original.size(); ++i) {
    if ((*redacted)[i] == original[i]) continue;
    // For "-ufoo", the redacted "-u<REDACTED>" is 12 long and the marker 10, so keep is 2 and
    // "foo" becomes "***". A separate value word keeps 0 characters.
    size_t keep = (*redacted)[i].size() - marker;
    for (char* p = argv[i] + keep; *p; ++p) *p = '*';
  }
}

}  // namespace

int Main(int argc, char** argv) {
  Words& args = ProcessArgs();
  // args is copied before argv is scrubbed, so the shared list keeps the real values while argv
  // shows stars.
  args.assign(argv, argv + argc);
  // An empty argv gets a program name, so word 0 always exists.
  if (args.empty()) args.push_back("quarn");
  Command& root = RootCommand();
  scrubPasswordsFromArgv(argc, argv, root);

  // Help and the special words work without the installation folders and
  // without a manifest; every other line needs both folders, checked before
  // logging starts so that a missing logs folder is reported once.
  const std::string w1 = word(args, 1);
  const HelpRequest help = FindHelpRequest(root, args);
  const bool special = w1 == "help" || w1 == "version" || w1 == "--version" || w1 == "about";
  // Only lines that are neither special words nor help requests need both installation folders.
  if (!special && help.kind == HelpRequest::Kind::None) {
    constants::CheckIfQuarnInstallPathExists(constants::InstallDir());
    constants::CheckIfQuarnInstallPathExists(constants::LogsDir());
  }
  logging::Init();

  // "-h" or "--help" counts as root help here only when it is the sole argument.
  if (w1 == "help" || (args.size() == 2 && IsHelpFlag(w1))) {
    logOrDie(root, args);
    console::Out() << root.HelpText();
    console::Out().flush();
    return 0;
  }
  if (w1 == "version" || w1 == "--version") {
    logOrDie(root, args);
    PrintVersion(console::Out());
    return 0;
  }
  if (w1 == "about") {
    logOrDie(root, args);
    Execute();
    return 0;
  }

  EnableAutoAcceptFromLine(args);
  if (help.kind == HelpRequest::Kind::Command) {
    // The cut-down help line replaces the shared list before it is logged and run.
    args = help.line;
    logOrDie(root, args);
    Execute();
    return 0;
  }

  Result<Dispatch> dispatch = DispatchLine(args, root);
  if (!dispatch.ok()) {
    // A help request whose product cannot be settled gets the root's help.
    if (help.kind != HelpRequest::Kind::ProductLeftOut) fatal(dispatch.error());
    args = {word(args, 0), "--help"};
    logOrDie(root, args);
    Execute();
    return 0;
  }
  // The dispatched line replaces the shared list before logging and running.
  args = dispatch->line;
  logOrDie(root, args);
  Execute();
  // logging::Close is skipped for a line cut down for help.
  if (!dispatch->helpCut) logging::Close();
  return 0;
}

}  // namespace quarn::cmd
