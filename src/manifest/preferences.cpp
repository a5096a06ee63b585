/*
 * Reads and writes the user's preferences file, a flat YAML mapping holding nine boolean switches.
 * GetPreferencesWithDefaults overlays only the keys present in the file on top of
 * PreferencesValues defaults, so a missing, blank or partial file still yields a full set of
 * values. SetPreferences works in this order: keep any other keys already in the file, replace the
 * nine switches, serialise in block style, and check that the output reads back to the same
 * mapping. Only then does it create directories, back up the old file under a timestamped name and
 * replace it. The outcomes are appended to quarn.log by AppendPreferencesLog, which drops its own
 * failures.
 */
#include "manifest/preferences.h"
#include "common/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "common/clock.h"
#include "common/format.h"
#include "common/timefmt.h"
#include "constants/constants.h"
#include "manifest/files.h"
#include "manifest/yamlDecode.h"

namespace quarn::manifest {

template <>
const RecordInfo& RecordOf<Preferences>() {
  using P = Preferences;
  // OptBool keeps an absent key as nullopt, so Apply can tell "not set" apart from false.
  static const RecordInfo info =
      RecordBuilder<P>("Preferences")
          .OptBool("SshGlobalCreds", "ssh_global_creds", &P::SshGlobalCreds)
          .OptBool("OutboundProxyEnable", "outbound_proxy_enabled", &P::OutboundProxyEnable)
          .OptBool("OptParamEnabled", "opt_param_enabled", &P::OptParamEnabled)
          .OptBool("L3VpnEnabled", "l3_vpn_enabled", &P::L3VpnEnabled)
          .OptBool("UniqueIPEnabled", "unique_ip_enabled", &P::UniqueIPEnabled)
          .OptBool("GlobalBaseDirForHosts", "global_base_dir_for_hosts", &P::GlobalBaseDirForHosts)
          .OptBool("LabelEnabled", "label_enabled", &P::LabelEnabled)
          .OptBool("ShowComments", "show_comments", &P::ShowComments)
          .OptBool("EnableNonSudoOperations", "enable_non_sudo_operations", &P::EnableNonSudoOperations)
          .Build();
  return info;
}

namespace {

bool Blank(const std::string& s) {
  // An empty string also counts as blank, since find_first_not_of returns npos.
  return s.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

void Apply(const std::optional<bool>& from, bool& to) {
  if (from.has_value()) to = *from;
}

// The nine keys with their values, in the table's order.
std::vector<std::pair<std::string, bool>> Switches(const PreferencesValues& v) {
  return {
      {"ssh_global_creds", v.SshGlobalCreds},
      {"outbound_proxy_enabled", v.OutboundProxyEnable},
      {"opt_param_enabled", v.OptParamEnabled},
      {"l3_vpn_enabled", v.L3VpnEnabled},
      {"unique_ip_enabled", v.UniqueIPEnabled},
      {"global_base_dir_for_hosts", v.GlobalBaseDirForHosts},
      {"label_enabled", v.LabelEnabled},
      {"show_comments", v.ShowComments},
      {"enable_non_sudo_operations", v.EnableNonSudoOperations},
  };
}

// Whether walking `node` (aliases followed) stays below `limit` nodes; a few
// nested aliases can otherwise stand for billions of nodes.
bool SmallEnough(const YAML::Node& node, size_t limit) {
  // A node is counted when it is popped, so the walk stops as soon as the count passes the limit.
  // Example: with limit 3 and a map of two pairs, the map counts 1, the first three of its four
  // children count 2, 3 and 4, and the fourth pop returns false.
  size_t visited = 0;
  std::vector<YAML::Node> stack{node};
  while (!stack.empty()) {
    YAML::Node n = stack.back();
    stack.pop_back();
    if (++visited > limit) return false;
    if (n.IsMap()) {
      for (const auto& pair : n) {
        stack.push_back(pair.first);
        stack.push_back(pair.second);
      }
    } else if (n.IsSequence()) {
      for (const auto& item : n) stack.push_back(item);
    }
  }
  return true;
}

// A copy of the node with every mapping and list in block style.
YAML::Node Blockified(const YAML::Node& node) {
  // The walk works on a clone, so the caller's nodes keep their style. Only map values are
  // descended into, not map keys.
  YAML::Node copy = YAML::Clone(node);
  std::vector<YAML::Node> stack{copy};
  while (!stack.empty()) {
    YAML::Node n = stack.back();
    stack.pop_back();
    if (n.IsMap()) {
      n.SetStyle(YAML::EmitterStyle::Block);
      for (const auto& pair : n) stack.push_back(pair.second);
    } else if (n.IsSequence()) {
      n.SetStyle(YAML::EmitterStyle::Block);
      for (const auto& item : n) stack.push_back(item);
    }
  }
  return copy;
}

// The file's top-level mapping: key -> value.
Result<std::map<std::string, YAML::Node>> ReadMapping(const std::string& content) {
  std::map<std::string, YAML::Node> out;
  Result<YAML::Node> root = LoadYaml(content);
  if (!root.ok()) return root.error();
  // An empty document gives an empty mapping rather than an error.
  if (root->IsNull()) return out;
  if (!root->IsMap())
    return NewError(Sprintf("line %d: the document must be a mapping of keys", root->Mark().line + 1));
  // The size bound is applied before any key is read.
  if (!SmallEnough(*root, 100000)) return NewError("the document holds too many values");
  for (const auto& pair : *root) {
    const YAML::Node keyNode = pair.first;
    if (!keyNode.IsScalar())
      return NewError(Sprintf("line %d: a key must be plain text", keyNode.Mark().line + 1));
    const std::string key = keyNode.Scalar();
    // A repeated key is an error rather than a last-one-wins overwrite.
    if (out.count(key) != 0)
      return NewError(Sprintf("line %d: key %q is repeated", keyNode.Mark().line + 1, key));
    out.emplace(key, pair.second);
  }
  return out;
}

// Whether two nodes hold the same values (tags and styles aside).
bool SameValues(const YAML::Node& a, const YAML::Node& b) {
  // A null node and a scalar differ by type. Scalars are compared as text, so "yes" and "true"
  // differ.
  if (a.Type() != b.Type()) return false;
  if (a.IsScalar()) return a.Scalar() == b.Scalar();
  if (a.IsSequence()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!SameValues(a[i], b[i])) return false;
    }
    return true;
  }
  // Maps are compared pair by pair in iteration order, so the same pairs in a different order
  // compare unequal.
  if (a.IsMap()) {
    if (a.size() != b.size()) return false;
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end(); ++ia, ++ib) {
      if (!SameValues(ia->first, ib->first) || !SameValues(ia->second, ib->second)) return false;
    }
    return true;
  }
  // Nodes of any other matching type, such as null, count as equal.
  return true;
}

// Fails unless `bytes` reads back to exactly `mapping`.
Error CheckReadsBack(const std::string& bytes, const std::map<std::string, YAML::Node>& mapping) {
  // The emitted bytes are parsed with the same ReadMapping, so the size bound and duplicate-key
  // rules apply to them too.
  Result<std::map<std::string, YAML::Node>> back = ReadMapping(bytes);
  if (!back.ok()) return back.error();
  if (back->size() != mapping.size()) return NewError("a key would not be written exactly");
  for (const auto& [key, value] : mapping) {
    auto it = back->find(key);
    if (it == back->end()) return NewError(Sprintf("key %q would not be written exactly", key));
    if (!SameValues(value, it->second))
      return NewError(Sprintf("the value of key %q would not be written exactly", key));
  }
  return Error();
}

// Whether a text holds a control byte (a carriage return, NUL, ...), which a plain
// scalar would lose or change.
bool NeedsQuotes(const std::string& text) {
  for (unsigned char c : text) {
    // Tab is exempt. Bytes from 0x80 up, such as UTF-8 sequences, never force quoting.
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

void EmitText(YAML::Emitter& out, const std::string& text) {
  if (NeedsQuotes(text)) {
    out << YAML::DoubleQuoted << text;
  } else {
    out << text;
  }
}

Result<std::string> Serialise(const std::map<std::string, YAML::Node>& mapping) {
  try {
    YAML::Emitter out;
    // TrueFalseBool selects the words and LowerCase selects their case, so booleans are written as
    // true and false.
    out.SetBoolFormat(YAML::TrueFalseBool);
    out.SetBoolFormat(YAML::LowerCase);
    out << YAML::BeginMap;
    // std::map iterates in key order, so keys are written sorted, not in the file's original
    // order.
    for (const auto& [key, value] : mapping) {
      out << YAML::Key;
      EmitText(out, key);
      out << YAML::Value;
      // Scalars holding control bytes are written double-quoted. All other values go out in block
      // style.
      if (value.IsScalar() && NeedsQuotes(value.Scalar())) {
        EmitText(out, value.Scalar());
      } else {
        out << Blockified(value);
      }
    }
    out << YAML::EndMap;
    if (!out.good()) return NewError(out.GetLastError());
    return std::string(out.c_str()) + "\n";
  } catch (const YAML::Exception& e) {
    // A yaml-cpp exception becomes an error result instead of escaping to the caller.
    return NewError(e.msg);
  }
}

}  // namespace

std::string PreferenceFilePath() {
  return (std::filesystem::path(constants::InstallDir()) / ".preferences.yml").string();
}

Result<PreferencesValues> GetPreferencesWithDefaults(const std::string& path) {
  const PreferencesValues defaults;
  struct stat st {};
  // ENOENT, or ENOTDIR when a path component is not a directory, means there is no file, and the
  // defaults are returned. Any other stat failure is reported.
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return defaults;
    return Errorf("failed to access preferences file %q: %w", path, PathError("stat", path, err));
  }
  if (S_ISDIR(st.st_mode)) return NewError(Sprintf("preferences path %q is a directory", path));
  Result<std::string> content = ReadWholeFile(path);
  if (!content.ok()) return Errorf("failed to read preferences file %q: %w", path, content.error());
  if (Blank(*content)) return defaults;
  Preferences prefs;
  if (Error err = DecodeLenient(*content, prefs)) {
    return Errorf("failed to parse preferences file %q: %w", path, err);
  }
  // Only keys present in the file change a default. Example: a file holding just "show_comments:
  // true" gives the defaults with ShowComments set to true.
  PreferencesValues v = defaults;
  Apply(prefs.SshGlobalCreds, v.SshGlobalCreds);
  Apply(prefs.OutboundProxyEnable, v.OutboundProxyEnable);
  Apply(prefs.OptParamEnabled, v.OptParamEnabled);
  Apply(prefs.L3VpnEnabled, v.L3VpnEnabled);
  Apply(prefs.UniqueIPEnabled, v.UniqueIPEnabled);
  Apply(prefs.GlobalBaseDirForHosts, v.GlobalBaseDirForHosts);
  Apply(prefs.LabelEnabled, v.LabelEnabled);
  Apply(prefs.ShowComments, v.ShowComments);
  Apply(prefs.EnableNonSudoOperations, v.EnableNonSudoOperations);
  return v;
}

Result<std::string> SetPreferences(const std::string& path, const PreferencesValues& values) {
  std::map<std::string, YAML::Node> mapping;
  int readErrno = 0;
  Result<std::string> old = ReadWholeFile(path, &readErrno);
  const bool existed = old.ok();
  // Only ENOENT is treated as "no file yet". Any other read failure aborts before anything is
  // written.
  if (!existed && readErrno != ENOENT) {
    return Errorf("failed to read preferences file %q: %w", path, old.error());
  }
  // A blank existing file gives an empty mapping, but existed stays true, so that file is still
  // backed up.
  if (existed && !Blank(*old)) {
    Result<std::map<std::string, YAML::Node>> parsed = ReadMapping(*old);
    if (!parsed.ok()) return Errorf("failed to parse preferences file %q: %w", path, parsed.error());
    mapping = std::move(*parsed);
  }
  for (const auto& [key, value] : Switches(values)) {
    // Erase comes first because emplace does not overwrite an existing key. Keys outside the nine
    // are kept as read.
    mapping.erase(key);
    mapping.emplace(key, YAML::Node(value));
  }

  Result<std::string> bytes = Serialise(mapping);
  if (!bytes.ok()) return Errorf("failed to marshal preferences: %w", bytes.error());
  // A file that would not read back to the same keys and values is never written.
  if (Error err = CheckReadsBack(*bytes, mapping)) {
    return Errorf("failed to marshal preferences: %w", err);
  }

  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (!dir.empty()) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return Errorf("failed to create preferences directory: %w", NewError(ec.message()));
  }

  std::string backupPath;
  if (existed) {
    // The comparison is byte for byte. A file with the same values but different formatting is
    // rewritten and backed up.
    if (*old == *bytes) {
      AppendPreferencesLog("Preferences unchanged, skipping backup and write");
      return std::string("Preferences unchanged");
    }
    const std::string wanted = Sprintf("%s.bkp.%s", path, BackupTimestamp());
    Result<std::string> written = WriteNewFile(wanted, *old, 0644);
    if (!written.ok()) {
      return Errorf("failed to write preferences backup file %q: %w", wanted, written.error());
    }
    // The name returned by WriteNewFile, not the requested one, is what gets logged and reported.
    backupPath = *written;
    AppendPreferencesLog(Sprintf("Preferences backup created: %s", backupPath));
  }

  if (Error err = WriteFileReplacing(path, *bytes, 0644)) {
    return Errorf("failed to write preferences file %q: %w", path, err);
  }
  AppendPreferencesLog(Sprintf("Preferences saved: %s", path));
  // When a backup was made, the result has two lines: the backup message, then the saved message.
  if (!backupPath.empty()) {
    return Sprintf("Preferences backup created: %s", backupPath) + "\n" +
           Sprintf("Preferences saved: %s", path);
  }
  return Sprintf("Preferences saved: %s", path);
}

// Every failure here is ignored, so logging never changes the caller's result.
void AppendPreferencesLog(const std::string& message) {
  const std::filesystem::path dir = constants::LogsDir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return;
  const std::string file = (dir / "quarn.log").string();
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // Each line is the local RFC 3339 time, "INF" and the message. O_APPEND adds it at the end of
  // the file.
  const std::string line = Sprintf("%s INF %s\n", FormatRFC3339Local(GetClock().Now()), message);
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

}  // namespace quarn::manifest
