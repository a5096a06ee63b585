/*
 * Tests SelectExecShellHost, which picks the single host for an exec shell from the node-number
 * and IP options. When the choice is missing, repeated or matches nothing, it logs an "Error:"
 * line and exits with status 1. ExitHooks turns that exit into a thrown ExitCalled, so the test
 * can read the last "main" message.
 */
#include "cmd/kit/hostPicking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/support.h"
#include "logging/logging.h"

namespace quarn::cmd {
namespace {

// Every host has role "0" and an address that ends in its node number.
lib::ContainerHost host(int n) {
  lib::ContainerHost h;
  h.NodeNumber = n;
  h.Address = "10.0.0." + std::to_string(n);
  h.ServerRole = "0";
  return h;
}

TEST(SelectExecShellHost, OneHostOrFatal) {
  testsupport::ExitHooks hooks;
  logging::testing::CaptureScope logs;
  const std::vector<lib::ContainerHost> two = {host(1), host(2)};
  // Returns the last "main" message logged before the exit, or "(no exit)" when the call returned
  // normally.
  auto fatalText = [&](const std::vector<lib::ContainerHost>& hosts, std::vector<std::string> nodes,
                       std::vector<std::string> ips) -> std::string {
    logs.Clear();
    try {
      SelectExecShellHost(hosts, nodes, ips);
    } catch (const testsupport::ExitCalled& e) {
      EXPECT_EQ(e.code, 1);
      std::vector<std::string> m = logs.Messages("main");
      return m.empty() ? "" : m.back();
    }
    return "(no exit)";
  };
  EXPECT_EQ(fatalText(two, {}, {}), "Error: Node Number or IP must be provided to open exec shell");
  EXPECT_EQ(fatalText(two, {"1", "2"}, {}), "Error: Multiple Node numbers not allowed");
  EXPECT_EQ(fatalText(two, {}, {"a", "b"}), "Error: Multiple IPs not allowed");
  // "1,2" is taken as one value rather than a list, so it matches no node number.
  EXPECT_EQ(fatalText(two, {"1,2"}, {}), "Error: Failed to get valid node number from manifest");
  EXPECT_EQ(fatalText(two, {}, {"10.9.9.9"}), "Error: Failed to get valid IP from manifest");
  // With a single host, neither option is needed.
  EXPECT_EQ(SelectExecShellHost({host(1)}, {}, {}).Address, "10.0.0.1");
  // When both options are given, the node number decides and the IP is ignored.
  EXPECT_EQ(SelectExecShellHost(two, {"2"}, {"10.0.0.1"}).Address, "10.0.0.2");  // the node number decides
  EXPECT_EQ(SelectExecShellHost(two, {}, {"10.0.0.2"}).Address, "10.0.0.2");
}

}  // namespace
}  // namespace quarn::cmd
