// IP addresses: whether an address names this workstation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/error.h"

namespace quarn::lib {

// Whether `address` names this workstation ("127.0.0.1", "localhost", one of the
// addresses of its interfaces, or its host name), and an error. A name that is
// neither an IP address nor the host name gives false and the error "invalid IP
// address: %s", which tells a bad address from a remote one.
Result<bool> IsLocalhost(const std::string& address);

// An IP address as 16 bytes (IPv4 in its IPv6-mapped form).
std::optional<std::array<uint8_t, 16>> ParseIP(const std::string& text);

// Whether `text` is an IPv4 or IPv6 address.
bool IsValidIp(const std::string& text);

}  // namespace quarn::lib
