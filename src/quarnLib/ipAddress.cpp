/*
 * Parses IP text into one 16-byte form and decides whether an address belongs to this workstation.
 * It checks the literal names first, then compares against every interface address put into the
 * same 16-byte form, then compares against the host name.
 */
#include "quarnLib/ipAddress.h"

#include <algorithm>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <limits.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/console.h"
#include "common/format.h"

namespace quarn::lib {

std::optional<std::array<uint8_t, 16>> ParseIP(const std::string& text) {
  std::array<uint8_t, 16> out{};
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    out[10] = 0xff;
    out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

bool IsValidIp(const std::string& text) {
  return ParseIP(text).has_value();
}

Result<bool> IsLocalhost(const std::string& address) {
  // The literal names are answered without querying the interfaces.
  if (address == "127.0.0.1" || address == "localhost") return true;
  if (auto ip = ParseIP(address)) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
      return Errorf("could not get interface addresses: %w", NewError(std::strerror(errno)));
    }
    bool found = false;
    for (ifaddrs* ifa = list; ifa != nullptr && !found; ifa = ifa->ifa_next) {
      if (ifa->ifa_addr == nullptr) continue;
      std::array<uint8_t, 16> bytes{};
      if (ifa->ifa_addr->sa_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
        bytes[10] = 0xff;
        bytes[11] = 0xff;
        std::memcpy(bytes.data() + 12, &sin->sin_addr, 4);
      } else if (ifa->ifa_addr->sa_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr);
        std::memcpy(bytes.data(), &sin6->sin6_addr, 16);
      } else {
        continue;
      }
      // Each interface address is converted exactly as ParseIP converts text, so the byte
      // comparison matches IPv4 against IPv4 in mapped form.
      found = bytes == *ip;
    }
    // A valid IP on no interface gives false with no error; the list is freed either way.
    freeifaddrs(list);
    return found;
  }
  // The buffer is two bytes longer than HOST_NAME_MAX, and one byte less than its size is passed,
  // so a zero terminator always remains even if the name is truncated.
  char name[HOST_NAME_MAX + 2] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    return Errorf("could not get hostname: %w", NewError(std::strerror(errno)));
  }
  if (address == name) return true;
  return Errorf("invalid IP address: %s", console::EscapeControls(address, false));
}

}  // namespace quarn::lib
