// Error values: a message and an optional cause, compared by identity.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quarn {

// An error value. A default-constructed Error means "no error".
// Copies share identity, so a named error value (ErrUserExited) can be
// recognised anywhere in a chain of wrapped errors with Is().
class Error {
 public:
  Error() = default;
  explicit Error(std::string message);
  Error(std::string message, Error cause);

  explicit operator bool() const { return rep_ != nullptr; }
  bool IsNil() const { return rep_ == nullptr; }

  // The whole text of the error (a wrapping error's text already holds its cause's text).
  const std::string& Message() const;
  // The wrapped cause, or a nil Error.
  Error Cause() const;
  // True when this error or any error in its cause chain is `target` (same identity).
  bool Is(const Error& target) const;

  bool operator==(const Error& other) const { return rep_ == other.rep_; }

 private:
  struct Rep;
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

// A new error with a fixed text.
inline Error NewError(std::string message) { return Error(std::move(message)); }

// Wraps `cause`: the text is `context` followed by ": " and the cause's text.
Error Wrap(const std::string& context, const Error& cause);

// The value of an operation that can fail: a value or an error.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return error_.IsNil(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T value_or(T fallback) const { return ok() ? *value_ : std::move(fallback); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }

 private:
  std::optional<T> value_;
  Error error_;
};

// The system's text for an errno value, in lower case as error texts are written
// ("no such file or directory").
std::string ErrnoText(int err);

// "<op> <path>: <reason>" for a failed system call on a path.
Error PathError(const std::string& op, const std::string& path, int err);

// The error the user raises by leaving a prompt or menu on purpose.
extern const Error ErrUserExited;

}  // namespace quarn
