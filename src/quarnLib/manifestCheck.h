// The reading of a manifest file and its line-by-line pre-check before it is
// read as YAML.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <set>
#include <string>

#include "common/error.h"

namespace quarn::lib {

// The largest manifest read.
inline constexpr size_t MaxManifestBytes = size_t{4} << 20;

// Reads a manifest: a regular file of at most MaxManifestBytes; anything else
// (a folder, a device, a pipe, a bigger file) is refused before it is read.
// Errors: "open P: reason" (its number in `openErrno`), "P is not a regular
// file", "P is larger than 4 MiB", "read P: reason". `statOut`, when given,
// receives the file's status as read from the open descriptor.
Result<std::string> ReadManifestFile(const std::string& filePath, int* openErrno = nullptr,
                                     struct stat* statOut = nullptr);

// The line-by-line pre-check of a manifest before it is read as YAML.
Error CheckYamlSyntax(const std::string& filePath, const std::set<std::string>& sectionKeys);
// The same check on a manifest's text.
Error CheckYamlText(const std::string& text, const std::set<std::string>& sectionKeys);

// Checks one manifest line (`lineNumber` counts from 1): no control byte but a
// tab, no tab in the indentation, a colon, a blank after it. Values of keys that
// look like secrets are not shown in the error; in other keys and values control
// characters and bytes that are not UTF-8 are shown escaped (console::EscapeControls).
Error CheckSpace(const std::string& line, int lineNumber, const std::set<std::string>& sectionKeys);

}  // namespace quarn::lib
