// Small text helpers shared by every layer.
#pragma once

#include <string>
#include <string_view>

namespace quarn {

// Whether `sub` occurs in `s`.
inline bool contains(std::string_view s, std::string_view sub) {
  return s.find(sub) != std::string_view::npos;
}

}  // namespace quarn
