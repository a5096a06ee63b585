/*
 * Reads a manifest file under a size cap and checks its text line by line before it is parsed as
 * YAML. CheckYamlSyntax reads the file through ReadManifestFile and words a missing file or a read
 * failure as an error. It then hands the text to CheckYamlText, which splits it on line feeds,
 * limits each line's length, drops a trailing carriage return and passes each line to CheckSpace.
 * The first failing line ends the check with its error.
 */
#include "quarnLib/manifestCheck.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/console.h"
#include "common/fileio.h"
#include "common/format.h"
#include "common/strings.h"

namespace quarn::lib {

namespace {

// Matches by substring after lower-casing, so "dbPassword" or "API_KEY_FILE" count as secret keys.
bool IsSecretKey(const std::string& key) {
  std::string lower = ToLower(key);
  for (const char* word : {"password", "secret", "passphrase", "api_key", "token"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

Error CheckSpace(const std::string& line, int lineNumber, const std::set<std::string>& sectionKeys) {
  // Control bytes (a tab excepted) have no place in a manifest: some readers
  // take a NUL for an escape and a lone carriage return for a line break.
  for (char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      return Errorf("control character \\x%02x in line %d. Please remove it", static_cast<unsigned>(c),
                    lineNumber);
  }
  std::string trimmed = TrimSpace(line);
  if (trimmed.empty() || trimmed[0] == '#') return Error();
  // Blank and comment lines have already returned, so `indent` always finds a non-blank byte here;
  // any tab before it lies in the indentation.
  const size_t indent = line.find_first_not_of(" \t");
  if (line.find('\t') < indent)
    return Errorf("tab character in the indentation of line %d. Please indent with spaces", lineNumber);
  size_t colon = trimmed.find(':');
  if (colon == std::string::npos) return Errorf("missing colon in line %d", lineNumber);
  std::string after = trimmed.substr(colon + 1);
  std::string key = TrimSpace(trimmed.substr(0, colon));
  std::string value = TrimSpace(after);
  // The value of a password-like key never reaches a message.
  std::string shown = IsSecretKey(key) ? "<REDACTED>" : console::EscapeControls(value, false);
  // Keys in `sectionKeys` head a section and must have nothing after their colon: "services: x"
  // fails when "services" is one of them.
  if (sectionKeys.count(key) > 0 && !value.empty()) {
    return Errorf("unexpected value: %s for key: %s at line %d. Please remove the value", shown,
                  console::EscapeControls(key, false), lineNumber);
  }
  // `after` is untrimmed, so its first byte must be blank: "port:22" fails and "port: 22" passes.
  // A key with no value needs no space.
  if (!value.empty() && !IsAsciiSpace(after[0])) {
    return Errorf("missing space before value: %s for key: %s at line %d. Please add a space", shown,
                  console::EscapeControls(key, false), lineNumber);
  }
  return Error();
}

Result<std::string> ReadManifestFile(const std::string& filePath, int* openErrno, struct stat* statOut) {
  return ReadRegularFile(filePath, MaxManifestBytes, openErrno, statOut);
}

Error CheckYamlText(const std::string& text, const std::set<std::string>& sectionKeys) {
  // A line may hold at most 65536 bytes, its line feed included.
  constexpr size_t kMaxLine = 65536;
  size_t start = 0;
  int lineNumber = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    const bool last = nl == std::string::npos;
    const size_t end = last ? text.size() : nl;
    ++lineNumber;
    // A line ended by a line feed may reach kMaxLine with it, so 65535 bytes plus the feed pass. A
    // final line with no feed must stay below kMaxLine, so 65536 bytes there fail.
    if (end - start + (last ? 0 : 1) > kMaxLine || (last && end - start >= kMaxLine))
      return Errorf(
          "error scanning file: %w",
          NewError(Sprintf("token too long: line %d is longer than %d bytes", lineNumber, kMaxLine)));
    std::string line = text.substr(start, end - start);
    // A carriage return just before the feed is dropped, so CRLF text passes the control-byte
    // check in CheckSpace; a carriage return anywhere else is still refused there.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Error err = CheckSpace(line, lineNumber, sectionKeys)) return err;
    if (last) break;
    start = nl + 1;
  }
  return Error();
}

Error CheckYamlSyntax(const std::string& filePath, const std::set<std::string>& sectionKeys) {
  int openErrno = 0;
  Result<std::string> bytes = ReadManifestFile(filePath, &openErrno);
  if (!bytes.ok()) {
    if (openErrno == ENOENT) {
      return Errorf(
          "failed to find deployment manifest. please ensure it exists. if using Quarn for the first time, "
          "please "
          "consult quarn init --help. Error: %w",
          bytes.error());
    }
    // A failure whose message starts with "read " is worded as a scan error. Others, such as "not
    // a regular file" or the size limit, are worded as read failures.
    if (bytes.error().Message().rfind("read ", 0) == 0)
      return Errorf("error scanning file: %w", bytes.error());
    return Errorf("failed to read deployment manifest: %w", bytes.error());
  }
  return CheckYamlText(*bytes, sectionKeys);
}

// ============================================================================
// Local files, scripts and text helpers
// ============================================================================

}  // namespace quarn::lib
