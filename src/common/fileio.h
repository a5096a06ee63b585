// Whole-file reads and full writes on descriptors, retried on EINTR.
#pragma once

#include <string>

#include "common/error.h"

namespace quarn {

// Writes all of `bytes` to `fd`; the error number of the failed write, or 0.
int WriteAll(int fd, const std::string& bytes);

// The content of `path`, or "open <path>: <reason>" / "read <path>: <reason>". With
// `errnoOut`, the error number of the failure goes there (0 on success).
Result<std::string> ReadWholeFile(const std::string& path, int* errnoOut = nullptr);

}  // namespace quarn
