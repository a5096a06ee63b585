/*
 * Implements identity-based error values: each Error points at a shared, immutable Rep holding its
 * text and its cause's Rep, so copies share identity and a chain is walked through cause pointers.
 * Wrap and PathError build errors from context and system error numbers.
 */
#include "common/error.h"

#include <cstring>

namespace quarn {

struct Error::Rep {
  std::string message;
  std::shared_ptr<const Rep> cause;
};

Error::Error(std::string message) : rep_(std::make_shared<Rep>(Rep{std::move(message), nullptr})) {}

Error::Error(std::string message, Error cause)
    : rep_(std::make_shared<Rep>(Rep{std::move(message), std::move(cause.rep_)})) {}

Error Error::Cause() const { return rep_ ? Error(rep_->cause) : Error(); }

const Error ErrUserExited("UserExited");

const std::string& Error::Message() const {
  static const std::string empty;
  return rep_ ? rep_->message : empty;
}

// A nil target matches only a nil error; otherwise Reps are compared by pointer, so an equal text
// from another origin never matches.
bool Error::Is(const Error& target) const {
  if (target.IsNil()) return IsNil();
  for (const Rep* r = rep_.get(); r != nullptr; r = r->cause.get()) {
    if (r == target.rep_.get()) return true;
  }
  return false;
}

std::string ErrnoText(int err) {
  char buf[256];
  std::string text = strerror_r(err, buf, sizeof buf);
  // A leading capital is lowered unless the next character is also a capital, as in an acronym:
  // "No such file or directory" becomes "no such file or directory".
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error PathError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + ErrnoText(err));
}

Error Wrap(const std::string& context, const Error& cause) {
  // A nil cause gives a plain error with only the context text.
  if (cause.IsNil()) return Error(context);
  return Error(context + ": " + cause.Message(), cause);
}

}  // namespace quarn
