// Checks of manifest values: image paths, registry paths, ports, times, versions
// and container log limits.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace quarn::lib {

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

}  // namespace quarn::lib
