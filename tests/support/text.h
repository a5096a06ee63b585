// Text checks shared by the tests.
#pragma once

#include <cstddef>
#include <string>

#include "common/strings.h"

namespace testsupport {

using quarn::Contains;

// How many times `needle` (not empty) occurs in `text`, occurrences not overlapping.
inline size_t CountOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); !needle.empty() && at != std::string::npos;
       at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}

}  // namespace testsupport
