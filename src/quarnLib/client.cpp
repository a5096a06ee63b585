/*
 * Defines the shared error value that operations on closed clients return.
 */
#include "quarnLib/client.h"

namespace quarn::lib {

const Error ErrClientClosed("client is closed");

}  // namespace quarn::lib
