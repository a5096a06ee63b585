// The order in which the Ferrow commands visit their hosts: a deployment and a
// restart bring cascade back ends up before front ends, a destroy and a stop take
// front ends down before back ends.
#pragma once

#include <string>
#include <vector>

#include "quarnLib/model.h"

namespace quarn::cmd {

// A copy of `hosts` in deployment order: a stable sort on ServerRole, the greater
// text first (byte-wise), so back ends ("2"), then front ends ("1"), then basic
// hosts ("0"). `hosts` is left unchanged.
std::vector<lib::ContainerHost> SortHostsByServerRole(const std::vector<lib::ContainerHost>& hosts);

// A copy of `hosts` in teardown order: a stable sort on TeardownRank, so front ends
// ("1"), then back ends ("2"), then basic hosts together with any other role.
std::vector<lib::ContainerHost> SortHostsForTeardown(const std::vector<lib::ContainerHost>& hosts);

// "1" -> 0, "2" -> 1, anything else ("0", "", unknown roles) -> 2.
int TeardownRank(const std::string& serverRole);

}  // namespace quarn::cmd
