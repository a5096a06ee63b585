// Owning handles of libssh sessions and keys, and the error of a session.
#pragma once

#include <libssh/libssh.h>

#include <memory>

#include "common/error.h"

namespace quarn::lib::detail {

struct SessionDeleter {
  void operator()(ssh_session s) const {
    if (s == nullptr) return;
    ssh_disconnect(s);
    ssh_free(s);
  }
};
using SessionPtr = std::unique_ptr<ssh_session_struct, SessionDeleter>;

struct KeyDeleter {
  void operator()(ssh_key k) const {
    if (k) ssh_key_free(k);
  }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyDeleter>;

inline Error SessionError(ssh_session s) {
  const char* e = s ? ssh_get_error(s) : nullptr;
  return NewError(e && *e ? e : "unknown ssh error");
}

}  // namespace quarn::lib::detail
