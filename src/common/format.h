// printf-style formatting of message texts.
//
// Verbs: %s (text), %d (whole number), %v (default text form: an error's text,
// a list as "[a b c]", true/false), %q (double-quoted with escapes), %w (an
// error's text; Errorf keeps that error as the cause), %t (boolean), %f/%x and
// %%. Flags, width and precision are honoured ("%-10s", "%5d", "%.2f").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.h"

namespace quarn {

// One argument of Sprintf, reduced to the forms the verbs need.
struct FmtArg {
  enum class Kind { Text, Int, Uint, Float, Bool, Err, List };
  Kind kind = Kind::Text;
  std::string text;  // Text, List (already rendered "[a b]"), Err (message)
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  bool b = false;
  Error err;

  FmtArg(const char* s) : text(s ? s : "") {}                                                   // NOLINT
  FmtArg(const std::string& s) : text(s) {}                                                     // NOLINT
  FmtArg(std::string_view s) : text(s) {}                                                       // NOLINT
  FmtArg(bool v) : kind(Kind::Bool), text(v ? "true" : "false"), b(v) {}                        // NOLINT
  FmtArg(char c) : text(1, c) {}                                                                // NOLINT
  FmtArg(const Error& e) : kind(Kind::Err), text(e.IsNil() ? "<nil>" : e.Message()), err(e) {}  // NOLINT
  FmtArg(const std::vector<std::string>& v);                                                    // NOLINT
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> &&
                                          !std::is_same_v<T, bool> && !std::is_same_v<T, char>,
                                      int> = 0>
  FmtArg(T v) : kind(Kind::Int), text(std::to_string(v)), i(v) {}  // NOLINT
  template <class T, std::enable_if_t<
                         std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>, int> = 0>
  FmtArg(T v) : kind(Kind::Uint), text(std::to_string(v)), u(v) {}  // NOLINT
  template <class T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
  FmtArg(T v) : kind(Kind::Float), f(static_cast<double>(v)) {  // NOLINT
    text = FloatText(f);
  }

  static std::string FloatText(double v);
};

// Formats `format` with `args` (see the verbs above).
std::string SprintfArgs(std::string_view format, const std::vector<FmtArg>& args);

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  return SprintfArgs(format, std::vector<FmtArg>{FmtArg(args)...});
}

// A text in double quotes with Go-style escapes (\" \\ \n \t \r \xNN; \u for C1
// controls, separators and direction controls: \u0085, \u2028, \u202e). Other
// UTF-8 passes unchanged.
std::string Quote(std::string_view s);

// A new error whose text is the formatted message. The first argument given to a
// %w verb becomes the cause (reachable with Error::Is).
Error ErrorfArgs(std::string_view format, const std::vector<FmtArg>& args);

template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return ErrorfArgs(format, std::vector<FmtArg>{FmtArg(args)...});
}

}  // namespace quarn
