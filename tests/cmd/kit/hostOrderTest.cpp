#include "cmd/kit/hostOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::cmd {
namespace {

std::vector<lib::ContainerHost> hostsWithRoles(const std::vector<std::string>& roles) {
  std::vector<lib::ContainerHost> hosts;
  for (size_t i = 0; i < roles.size(); ++i) {
    lib::ContainerHost h;
    h.NodeNumber = static_cast<int>(i) + 1;
    h.Address = "10.0.0." + std::to_string(i + 1);
    h.ServerRole = roles[i];
    hosts.push_back(h);
  }
  return hosts;
}

// The node numbers of the hosts, in order.
std::vector<int> order(const std::vector<lib::ContainerHost>& hosts) {
  std::vector<int> out;
  for (const auto& h : hosts) out.push_back(h.NodeNumber);
  return out;
}

TEST(HostOrder, DeploymentAndTeardownOrders) {
  struct Case {
    const char* name;
    std::vector<std::string> roles;
    std::vector<int> deploy;
    std::vector<int> teardown;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}, {}},
      {"one host", {"0"}, {1}, {1}},
      {"mixed roles, equal roles keep their order", {"1", "0", "2", "1"}, {3, 1, 4, 2}, {1, 4, 3, 2}},
      {"two front ends, a back end, a basic host", {"0", "1", "2", "1"}, {3, 2, 4, 1}, {2, 4, 3, 1}},
      // An unknown role sorts by its text for a deployment ("x" > "2", "" < "0") and with the
      // basic hosts, in its place, for a teardown.
      {"unknown and empty roles", {"0", "x", "2", "", "1"}, {2, 3, 5, 1, 4}, {5, 3, 1, 2, 4}},
      {"only basic hosts keep their order", {"0", "0", "0"}, {1, 2, 3}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<lib::ContainerHost> hosts = hostsWithRoles(c.roles);
    const std::vector<lib::ContainerHost> before = hosts;
    EXPECT_EQ(order(SortHostsByServerRole(hosts)), c.deploy);
    EXPECT_EQ(order(SortHostsForTeardown(hosts)), c.teardown);
    EXPECT_EQ(hosts, before);  // the list passed in is left alone
  }
}

}  // namespace
}  // namespace quarn::cmd
