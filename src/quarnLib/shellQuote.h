// Shell quoting of values placed in host command lines, remote paths, and the
// splitting of a manifest's option string into quoted words.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace quarn::lib {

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

// Splits a manifest's option string (`opt_param`) into words as a shell
// would: blanks separate, single quotes keep everything, double quotes keep
// everything but a backslash before \ " $ or `, a backslash
// outside quotes keeps the next character; nothing is expanded. Each word is
// then quoted on its own, so the string can only add options. Refused: command
// substitution ("$(" or a backtick outside single quotes), and outside quotes
// ; | & < > ( ), an unclosed quote, and anywhere a line break or any other
// control character but a tab (HasControlCharacter).
Result<std::vector<std::string>> SplitOptionWords(const std::string& text);

}  // namespace quarn::lib
