// The C++ side of the test-host state: the state file reads, every host is named with its address,
// TempHome redirects HOME and cleans up, and each host's sshd answers on its address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "hostEnv.h"

namespace {

// Returns the first bytes a server sends after a TCP connect, or "" when the socket cannot be
// made, the connect fails or nothing arrives; at most 63 bytes are read, so only the start of the
// banner is kept.
std::string ReadBanner(const std::string& addr, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    return "";
  }
  // A 5-second receive timeout keeps a host that accepts but never speaks from hanging the test.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
  std::string banner;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    char buf[64] = {};
    ssize_t n = read(fd, buf, sizeof buf - 1);
    if (n > 0) {
      banner.assign(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return banner;
}

TEST(HostEnv, DescribesEveryHostAndTheirSshd) {
  QUARN_REQUIRE_TEST_HOSTS(hosts);
  ASSERT_EQ(hosts.HostCount(), 3);
  EXPECT_FALSE(hosts.HostIsPodman(1));
  EXPECT_FALSE(hosts.HostIsPodman(2));
  EXPECT_TRUE(hosts.HostIsPodman(3));
  // The state file format allows no blanks in values, so each of these keys must be present and
  // blank-free.
  for (const char* key : {"QH_USER_SUDO", "QH_USER_PWSUDO_PASSWORD", "QH_KEY_PLAIN", "QH_KEY_PASS_PASSPHRASE",
                          "QH_AGENT_SOCK", "QH_IMAGE_FERROW", "QH_ARCHIVE_FERROW", "QH_LOCAL_DOCKER_HOST"}) {
    ASSERT_TRUE(hosts.Has(key)) << key;
    EXPECT_EQ(hosts.Get(key).find(' '), std::string::npos) << key;
  }
  EXPECT_THROW(hosts.Get("QH_NO_SUCH_KEY"), std::out_of_range);
  for (int i = 1; i <= hosts.HostCount(); ++i) {
    // rfind with position 0 matches only at the start, so a result of 0 means the banner begins
    // with the SSH-2.0 identification.
    EXPECT_EQ(ReadBanner(hosts.HostAddr(i), std::stoi(hosts.Get("QH_SSH_PORT"))).rfind("SSH-2.0-", 0), 0u)
        << hosts.HostName(i);
  }
}

TEST(HostEnv, TempHomeHoldsTheKnownHostsAndGoesAway) {
  QUARN_REQUIRE_TEST_HOSTS(hosts);
  const char* before = std::getenv("HOME");
  std::filesystem::path dir;
  {
    quarn::testhosts::TempHome home(hosts);
    dir = home.Path();
    EXPECT_EQ(std::string(std::getenv("HOME")), dir.string());
    std::ifstream in(home.KnownHosts());
    int lines = 0;
    for (std::string line; std::getline(in, line);) {
      ++lines;
    }
    // The copied known-hosts file is expected to hold exactly one line per host.
    EXPECT_EQ(lines, hosts.HostCount());
  }
  // The destructor of TempHome has run at the closing brace, so the folder must be gone.
  EXPECT_FALSE(std::filesystem::exists(dir));
  // The restored HOME is checked only when HOME was set before; an unset HOME is restored by
  // unsetting.
  if (before != nullptr) {
    EXPECT_EQ(std::string(std::getenv("HOME")), before);
  }
}

}  // namespace
