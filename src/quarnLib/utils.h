// Small helpers of the host access library: shell quoting and remote paths, the
// sudo prefixes of host commands, input validators, the manifest line pre-check,
// and local files, scripts and text helpers.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "quarnLib/model.h"

namespace quarn::lib {

// ---- Shell quoting, remote paths and command prefixes -----------------------

// Quotes `value` as one shell word: a text of letters, digits and _ @ % + = : , . / -
// is returned unchanged, an empty text becomes '', anything else is put in single
// quotes with each single quote written as '"'"'.
std::string ShellQuote(const std::string& value);

// The path with every backslash turned into a forward slash.
std::string ToRemotePath(const std::string& path);

// The "command path" of a remote file path (backslashes turned into slashes first):
// when the last element holds "*", the folder part is quoted as one word and the
// texts between the stars of the last element are quoted, so that the host's shell
// expands only the stars ("/srv/x/'vpn_config'*"); otherwise the whole path is
// quoted with ShellQuote.
std::string QuoteRemotePattern(const std::string& path);

// "docker" or "sudo docker", by the host's Permissions.Docker.
std::string GetDockerCommand(const ContainerHost& host);
// `command`, or "sudo " and `command`, by the host's Permissions.FileOperations.
std::string GetFileCommand(const ContainerHost& host, const std::string& command);
std::string GetMkdirCommand(const ContainerHost& host);
std::string GetChownCommand(const ContainerHost& host);
std::string GetCpCommand(const ContainerHost& host);
std::string GetRmCommand(const ContainerHost& host);
// `command`, or "sudo " and `command`, by the host's Permissions.Network.
std::string GetNetworkCommand(const ContainerHost& host, const std::string& command);

// Expands "~" and "$HOME" in a host's working folder: the workstation user's home
// for a local host, "/root" for SSH user root, else "/home/<user>". Every "~" is
// replaced, then every "$HOME". A path holding neither comes back unchanged.
std::string ExpandHomeDir(const std::string& path, const ContainerHost& host);

// ---- URLs ---------------------------------------------------------------------

// A URL read by the generic URL grammar (scheme ":" ["//" authority] path ["?"
// query] ["#" fragment]). Scheme is lower-cased; Host keeps its port; Path, Query
// and Fragment are percent-decoded where the grammar decodes them.
struct ParsedURL {
  std::string Scheme;
  std::string Opaque;  // the rest of "scheme:rest" when rest does not begin with "/"
  std::string User;    // user info before "@", as written
  bool HasUser = false;
  std::string Host;      // host with port, e.g. "reg.example.com:5000" or "[::1]:5000"
  std::string Path;      // decoded
  std::string RawQuery;  // as written
  bool ForceQuery = false;
  std::string Fragment;  // decoded

  // The host without its port; an IPv6 literal without its brackets.
  std::string Hostname() const;
  // The port after the host, or "".
  std::string Port() const;
};

// Reads `text` as a URL; an error for text the grammar does not accept.
Result<ParsedURL> ParseURL(const std::string& text);

struct URLCheck {
  bool IsURL = false;
  bool IsHTTP = false;
  bool IsHTTPS = false;
};

// Whether `text` is a URL with a scheme and a host, and whether that scheme is
// http or https.
URLCheck IsURL(const std::string& text);

// ---- Validators -----------------------------------------------------------------

// Whether `address` names this workstation ("127.0.0.1", "localhost", one of the
// addresses of its interfaces, or its host name), and an error. A name that is
// neither an IP address nor the host name gives false and the error "invalid IP
// address: %s", which tells a bad address from a remote one.
std::pair<bool, Error> IsLocalhost(const std::string& address);

// Whether the manifest's image_name is usable: an existing .tar.gz archive (a
// relative name is looked for in ImagesDir) or a registry path with a tag.
bool VerifyImagePath(const std::string& imageName);

// Whether `imagePath` is a registry path whose host is an IP address or a domain
// name and whose last segment is name:tag.
bool VerifyRepoPath(const std::string& imagePath);

// An empty value passes; otherwise a decimal integer from 1 to 65535.
Error ValidatePort(const std::string& value, const std::string& fieldName);

// An RFC 3339 time, or a relative span "-N" + m/h/d/w before now; the time in UTC
// as RFC 3339 text without fraction. A relative span too long to count in signed
// 64-bit nanoseconds is refused.
Result<std::string> ValidateTime(const std::string& text);

struct VersionNumbers {
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t Patch = 0;
  int64_t Build = 0;
  bool operator==(const VersionNumbers&) const = default;
};

// Reads a four-part version "major.minor.patch.build".
Result<VersionNumbers> DecodeVersion(const std::string& version);

// Container log limits: max_size is digits and K, M or G (above zero); max_num_files
// is a positive integer.
Error ValidateContainerLogging(const std::string& maxSize, const std::string& maxNumFiles);

// Splits a manifest's option string (`opt_param`) into words as a shell
// would: blanks separate, single quotes keep everything, double quotes keep
// everything but a backslash before \ " $ or `, a backslash
// outside quotes keeps the next character; nothing is expanded. Each word is
// then quoted on its own, so the string can only add options. Refused: command
// substitution ("$(" or a backtick outside single quotes), and outside quotes
// ; | & < > ( ), an unclosed quote, and anywhere a line break or any other
// control character but a tab (HasControlCharacter).
Result<std::vector<std::string>> SplitOptionWords(const std::string& text);

// The largest manifest read.
inline constexpr size_t MaxManifestBytes = size_t{4} << 20;

// Reads a manifest: a regular file of at most MaxManifestBytes; anything else
// (a folder, a device, a pipe, a bigger file) is refused before it is read.
// Errors: "open P: reason" (its number in `openErrno`), "P is not a regular
// file", "P is larger than 4 MiB", "read P: reason".
Result<std::string> ReadManifestFile(const std::string& filePath, int* openErrno = nullptr);

// The line-by-line pre-check of a manifest before it is read as YAML.
Error CheckYamlSyntax(const std::string& filePath, const std::set<std::string>& sectionKeys);
// The same check on a manifest's text.
Error CheckYamlText(const std::string& text, const std::set<std::string>& sectionKeys);

// Checks one manifest line (`lineNumber` counts from 1): no control byte but a
// tab, no tab in the indentation, a colon, a blank after it. Values of keys that
// look like secrets are not shown in the error; other bytes that are no
// printable text are shown as \xNN.
Error CheckSpace(const std::string& line, int lineNumber, const std::set<std::string>& sectionKeys);

// ---- Local files, scripts and text helpers -------------------------------------

// Whether `text` holds a control character other than a tab: a byte below 0x20,
// DEL (0x7f), one of U+0080..U+009F in UTF-8 (0xc2 0x80..0x9f), or a byte
// 0x80..0x9f that is no part of a UTF-8 sequence.
bool HasControlCharacter(std::string_view text);

// `s` without the ASCII white space (" \t\n\v\f\r") at its start and end.
std::string TrimSpace(std::string_view s);

// Writes a script shipped with the program to `filePath`. An existing file with
// other content is replaced only when the user answers y or yes.
Error HandleScript(const std::string& filePath, const std::string& content, const std::string& displayName);

// Creates the folder and its missing parents (mode 0755) when it is missing.
Error CreateDir(const std::string& path);

// Splits at every "," and trims each item; empty items are kept.
std::vector<std::string> ProcessCommaSeparatedValues(const std::string& text);

// The text from the first "{" up to and including the last "}" after it.
Result<std::string> ExtractJSONFromString(const std::string& text);

}  // namespace quarn::lib
