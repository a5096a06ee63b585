// The host lists of the four products: a user written as ${NAME} reaches every
// later user of the host record (login, hand-over, default working folder) as the
// name itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "manifest/dovrel/manifest.h"
#include "manifest/orvalt/manifest.h"
#include "manifest/pelmar/manifest.h"
#include "manifest/sarnex/manifest.h"

namespace quarn::manifest {
namespace {

struct EnvUser {
  EnvUser() { setenv("QUARN_HOSTLIST_TEST_USER", "deployer", 1); }
  ~EnvUser() { unsetenv("QUARN_HOSTLIST_TEST_USER"); }
};

// Three hosts: the shared user, an own ${NAME} user, an own user naming an unset variable.
template <class H>
std::vector<H> threeHosts() {
  std::vector<H> hosts(3);
  hosts[0].Address = "10.0.0.1";
  hosts[1].Address = "10.0.0.2";
  hosts[1].HostInfo.SshUser = "${QUARN_HOSTLIST_TEST_USER}";
  hosts[1].HostInfo.SshKeyPath = "/k";
  hosts[2].Address = "10.0.0.3";
  hosts[2].HostInfo.SshUser = "${QUARN_HOSTLIST_TEST_UNSET}";
  hosts[2].HostInfo.SshKeyPath = "/k";
  return hosts;
}

void expectExpanded(const std::string& product, const std::vector<lib::ContainerHost>& hosts) {
  SCOPED_TRACE(product);
  ASSERT_EQ(hosts.size(), 3u);
  EXPECT_EQ(hosts[0].SSHUser, "deployer");
  EXPECT_EQ(hosts[0].HostWorkingDir, "/home/deployer");
  EXPECT_EQ(hosts[1].SSHUser, "deployer");
  EXPECT_EQ(hosts[1].HostWorkingDir, "/home/deployer");
  EXPECT_EQ(hosts[2].SSHUser, "");
}

TEST(ProductHostLists, AUserWrittenAsAVariableIsExpandedOnce) {
  EnvUser env;
  const std::string shared = "${QUARN_HOSTLIST_TEST_USER}";

  pelmar::Manifest pm;
  pm.PelmarContainer.Hosts = threeHosts<pelmar::PelmarHost>();
  expectExpanded("pelmar", pm.GetPelmarContainerHosts(shared, "/k"));

  dovrel::Manifest dm;
  dm.DovrelContainer.Hosts = threeHosts<dovrel::DovrelHost>();
  expectExpanded("dovrel", dm.GetDovrelContainerHosts(shared, "/k"));

  orvalt::Manifest om;
  om.OrvaltContainer.Hosts = threeHosts<orvalt::OrvaltHost>();
  expectExpanded("orvalt", om.GetOrvaltContainerHosts(shared, "/k"));

  sarnex::Manifest sm;
  sm.Sarnex.Hosts = threeHosts<sarnex::SarnexHost>();
  expectExpanded("sarnex", sm.GetSarnexHosts(shared, "/k"));
}

}  // namespace
}  // namespace quarn::manifest
