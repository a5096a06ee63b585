/*
 * Builds reordered copies of a host list for deployment and teardown. Both use stable sorts, so
 * hosts of equal rank keep their manifest order.
 */
#include "cmd/kit/hostOrder.h"

#include <algorithm>

namespace quarn::cmd {

std::vector<lib::ContainerHost> SortHostsByServerRole(const std::vector<lib::ContainerHost>& hosts) {
  std::vector<lib::ContainerHost> sorted = hosts;
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const lib::ContainerHost& a, const lib::ContainerHost& b) { return a.ServerRole > b.ServerRole; });
  return sorted;
}

int TeardownRank(const std::string& serverRole) {
  if (serverRole == "1") return 0;
  if (serverRole == "2") return 1;
  // Basic hosts, empty roles and unknown roles all share the last rank.
  return 2;
}

std::vector<lib::ContainerHost> SortHostsForTeardown(const std::vector<lib::ContainerHost>& hosts) {
  std::vector<lib::ContainerHost> sorted = hosts;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const lib::ContainerHost& a, const lib::ContainerHost& b) {
                     return TeardownRank(a.ServerRole) < TeardownRank(b.ServerRole);
                   });
  return sorted;
}

}  // namespace quarn::cmd
