// The product hand-overs and host set-up scripts against the test hosts (qh1 and qh2
// with dockerd, qh3 with podman), with the three kinds of user (NOPASSWD sudo,
// password sudo, docker group without sudo), and `destroy` and `stop` of the product
// groups through the real program. Each test works in its own folder below the
// hosts' /tmp and takes away the accounts, rules, containers and volumes it made.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/dovrel/dovrel.h"
#include "cmd/dovrel/handover.h"
#include "cmd/family/group.h"
#include "cmd/orvalt/handover.h"
#include "cmd/orvalt/orvalt.h"
#include "cmd/pelmar/handover.h"
#include "cmd/pelmar/pelmar.h"
#include "cmd/pelmar/teardown.h"
#include "cmd/productManifests.h"
#include "cmd/quarnBinary.h"
#include "cmd/sarnex/handover.h"
#include "cmd/sarnex/sarnex.h"
#include "cmd/teardownSupport.h"
#include "common/console.h"
#include "common/strings.h"
#include "constants/constants.h"
#include "hostEnv.h"
#include "hostsuites/sudoHostSuite.h"
#include "quarnLib/client.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/localClient.h"
#include "quarnLib/model.h"
#include "quarnLib/shellQuote.h"
#include "quarnLib/sshClient.h"
#include "support/text.h"

namespace quarn::cmd {
namespace {

namespace fs = std::filesystem;
using testhosts::HostEnv;
using testsupport::QuarnInstall;
using testsupport::RunOutcome;

using ::testsupport::Contains;

class HandoverHostTest : public ::testing::Test {
 protected:
  // SetUp fills hosts, home and install through the suite macro and points the install directory
  // constant at the test's own install folder. The static counter gives each test in this process
  // its own base, so pid 4321 on its second test gives /tmp/qho-4321-2. Each of the three hosts is
  // connected and gets that folder, made by root with mode 0755. The four deploy states are reset
  // so flags from an earlier test do not carry over, and Pelmar's yes flag is preset to true.
  void SetUp() override {
    QUARN_HOST_SUITE_SETUP(hosts, home, install);
    constants::SetInstallDirForTest(install.Dir().path());
    static int counter = 0;
    base = "/tmp/qho-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    for (int i = 1; i <= 3; ++i) {
      // admin throws when the connection fails, so the test stops here with ready still false.
      admin(i);  // connects, or fails the test
      root(i, "mkdir -p " + base + " && chmod 0755 " + base);
    }
    pelmar::CurrentDeployState() = {};
    pelmar::CurrentDeployState().yes = true;
    dovrel::CurrentDeployState() = {};
    sarnex::CurrentDeployState() = {};
    orvalt::CurrentDeployState() = {};
    // ready is set only at the end, so TearDown does nothing when SetUp stopped early.
    ready = true;
  }

  // TearDown cleans up on each host that has an admin connection. It force-removes the four
  // product containers and the volume, then deletes base and /tmp/script, then runs that host's
  // undo commands in the order they were recorded. The results of these commands are not checked,
  // so a missing container or account does not fail the test. After that the other clients are
  // closed, the cached sudo passwords are dropped, and the install directory constant is cleared.
  void TearDown() override {
    if (!ready) return;
    for (auto& [i, c] : admins) {
      for (const char* name : {"pelmar", "dovrel", "orvalt", "sarnex"})
        c->ExecCmdWithResult(std::string("sudo docker rm -f ") + name);
      c->ExecCmdWithResult("sudo docker volume rm secure-creds");
      c->ExecCmdWithResult("sudo rm -rf " + base + " /tmp/script");
      // undo[i] creates an empty list for a host that recorded nothing, so this loop also works
      // for hosts without undo commands.
      for (const std::string& cmd : undo[i]) c->ExecCmdWithResult(cmd);
      c->Close();
    }
    for (auto& [key, c] : others) c->Close();
    lib::CurrentSudoPasswordCache().ClearForTest();
    constants::SetInstallDirForTest("");
  }

  // record builds the connection record for host i. An empty user means the NOPASSWD sudo account.
  // HostWorkingDir is set to base, so every remote path the product code builds lies inside this
  // test's folder.
  lib::ContainerHost record(int i, const std::string& user = "") const {
    lib::ContainerHost h;
    h.NodeNumber = i;
    h.Address = hosts.HostAddr(i);
    h.SSHUser = user.empty() ? hosts.Get("QH_USER_SUDO") : user;
    h.SSHKeyPath = hosts.Get("QH_KEY_PLAIN");
    h.SSHPort = hosts.Get("QH_SSH_PORT");
    h.SSHQuietMode = true;
    h.HostWorkingDir = base;
    return h;
  }
  // noSudo returns the record for the docker-group account with NoSudo set for the docker, file
  // and system permissions.
  lib::ContainerHost noSudo(int i) const {
    lib::ContainerHost h = record(i, hosts.Get("QH_USER_DOCKER"));
    h.Permissions.Docker.NoSudo = h.Permissions.FileOperations.NoSudo = h.Permissions.System.NoSudo = true;
    return h;
  }

  // admin connects as the sudo account once per host and keeps the client in admins. Later calls
  // reuse that client.
  lib::Client& admin(int i) {
    if (!admins[i]) {
      Result<std::unique_ptr<lib::Client>> c = lib::NewClient(record(i));
      if (!c.ok())
        throw std::runtime_error("cannot connect to " + hosts.HostAddr(i) + ": " + c.error().Message());
      admins[i] = std::move(c).value();
    }
    return *admins[i];
  }
  // as keeps one client per address and user pair, keyed as "address/user". For the password-sudo
  // account, the password is put in the cache for that address before connecting, so the sudo
  // calls made through this client can find it.
  lib::Client& as(const lib::ContainerHost& h) {
    auto& c = others[h.Address + "/" + h.SSHUser];
    if (!c) {
      if (h.SSHUser == hosts.Get("QH_USER_PWSUDO"))
        lib::CurrentSudoPasswordCache().Set(h.Address, hosts.Get("QH_USER_PWSUDO_PASSWORD"));
      Result<std::unique_ptr<lib::Client>> r = lib::NewClient(h);
      if (!r.ok()) throw std::runtime_error("cannot connect as " + h.SSHUser + ": " + r.error().Message());
      c = std::move(r).value();
    }
    return *c;
  }

  // A command as root on host i; its output.
  std::string root(int i, const std::string& cmd, bool mustWork = true) {
    // The whole command goes to sudo sh -c as one quoted argument, so pipes, redirections and &&
    // chains all run as root, not only the first word. With mustWork false a failure is not
    // reported, but the output is still returned.
    lib::CmdResult r = admin(i).ExecCmdWithResult("sudo sh -c " + lib::ShellQuote(cmd));
    if (mustWork) {
      EXPECT_FALSE(r.error) << hosts.HostName(i) << ": " << cmd << "\n" << r.output;
    }
    return r.output;
  }
  // "owner:group mode" of a path on host i ("" when it does not exist).
  std::string statOf(int i, const std::string& path) {
    // The || true turns a missing path into empty output with no error, so the check inside root
    // passes. The trailing newline is then stripped so callers can compare against text such as
    // "root:root 755".
    std::string s = root(i, "stat -c '%U:%G %a' " + lib::ShellQuote(path) + " 2>/dev/null || true");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  std::string groupOf(int i, const std::string& user) {
    // Returns the user's primary group name with the trailing newline removed.
    std::string g = root(i, "id -gn " + user);
    while (!g.empty() && g.back() == '\n') g.pop_back();
    return g;
  }
  // Everything a second run of a set-up script could change: the tree, accounts and rules.
  std::string snapshot(int i, const std::string& tree) {
    // The snapshot lists the sorted tree with owner:group and mode for each path, plus the
    // script's accounts and groups and the NAT PREROUTING rules. Two equal snapshots show that a
    // second run changed nothing. getent prints nothing for names that do not exist.
    return root(i, "find " + tree +
                       " -printf '%p %u:%g %m\\n' | sort; getent passwd usrpelmar dovrel-user; "
                       "getent group grppelmar usrpelmar dovrel-group users; iptables -t nat -S PREROUTING");
  }
  // Takes the accounts the scripts made away again when the test ends; the user's
  // own groups are put back as they were.
  void undoAccounts(int i, const std::string& user) {
    // The user's groups are read before any script runs, so later membership changes can be
    // undone.
    const std::string groups = root(i, "id -Gn " + user);
    // Only what was not there before the test.
    const std::string had =
        root(i, "getent passwd usrpelmar dovrel-user; getent group grppelmar usrpelmar dovrel-group; true");
    // drop gathers deletions only for the names that were absent when the test began.
    std::string drop;
    // The uid 1050 matches the passwd line, and the gid 1051 in the check below matches the
    // usrpelmar group line, as the id check in the Pelmar test expects.
    if (!Contains(had, "usrpelmar:x:1050")) drop += "userdel usrpelmar; ";
    if (!Contains(had, "dovrel-user:x:")) drop += "userdel -r dovrel-user; ";
    if (!Contains(had, "grppelmar:")) drop += "groupdel grppelmar; ";
    if (!Contains(had, "usrpelmar:x:1051")) drop += "groupdel usrpelmar; ";
    if (!Contains(had, "dovrel-group:")) drop += "groupdel dovrel-group; ";
    // The trailing true makes the shell exit zero even when the last deletion fails.
    if (!drop.empty()) undo[i].push_back("sudo sh -c " + lib::ShellQuote(drop + "true") + " 2>/dev/null");
    // Spaces are padded on both sides so that "users" cannot match inside a longer name. For
    // example, groups "wheel adm" become " wheel adm ", which has no " users ", so the removal
    // from users is queued.
    for (const char* g : {"users", "dovrel-group"}) {
      if (!Contains(" " + groups + " ", std::string(" ") + g + " "))
        undo[i].push_back("sudo gpasswd -d " + user + " " + g + " 2>/dev/null");
    }
  }

  // The shared folder under base where the hand-overs put product files.
  std::string shared() const { return base + "/var/lib/quarn"; }

  HostEnv hosts;
  std::unique_ptr<testhosts::TempHome> home;
  QuarnInstall install;
  std::string base;
  // One sudo-account client per host number, made lazily by admin.
  std::map<int, std::unique_ptr<lib::Client>> admins;
  // Clients for other accounts, keyed by "address/user".
  std::map<std::string, std::unique_ptr<lib::Client>> others;
  // Commands per host that TearDown runs after the containers and folders are removed.
  std::map<int, std::vector<std::string>> undo;
  bool ready = false;
};

// A fixed Vantor record for the Pelmar tests. Its Password must appear verbatim as
// apiServerPassword in the input file.
lib::Vantor pelmarVantor() {
  lib::Vantor v;
  v.Url = "https://vantor.example.com";
  v.Username = "vadmin";
  v.Password = "cGEkJCB3b3Jk";
  v.TavrelGUID = "9f8e-7d";
  return v;
}

// ---- Pelmar ----------------------------------------------------------------------------------

TEST_F(HandoverHostTest, PelmarSetupScriptTwiceWithPasswordSudo) {
  // Host 2, using the account whose sudo needs a password.
  const int i = 2;
  const lib::ContainerHost host = record(i, hosts.Get("QH_USER_PWSUDO"));
  // Existing accounts are recorded before the script runs, so undo only removes what the test
  // created.
  undoAccounts(i, host.SSHUser);
  // The loop deletes the redirect rule until iptables -D fails, which removes every copy of it.
  undo[i].push_back(
      "sudo sh -c 'while iptables -t nat -D PREROUTING -p tcp --dport 9443 -j REDIRECT "
      "--to-ports 11443 2>/dev/null; do :; done'");
  lib::Client& c = as(host);
  const std::string pelmarDir = shared() + "/pelmar";
  testsupport::LockedOutput out;
  // The console streams are replaced for this scope, and the second one writes into out.
  console::ScopedStreams streams(nullptr, &out.stream());

  // The script is run twice. Equal snapshots and a single matching rule show the second run
  // changed nothing.
  Error err = pelmar::ManageSetupScript(c, "9443", true, host);
  ASSERT_TRUE(err.IsNil()) << err.Message();
  const std::string first = snapshot(i, pelmarDir);
  err = pelmar::ManageSetupScript(c, "9443", true, host);
  ASSERT_TRUE(err.IsNil()) << err.Message();
  EXPECT_EQ(snapshot(i, pelmarDir), first);
  EXPECT_EQ(root(i, "iptables -t nat -S PREROUTING | grep -c -- '--dport 9443 -j REDIRECT --to-ports 11443'"),
            "1\n");

  // The container account must get uid 1050 and gid 1051, with its groups sorted onto one line.
  EXPECT_EQ(
      root(i, "id -u usrpelmar; id -g usrpelmar; id -Gn usrpelmar | tr ' ' '\\n' | sort | tr '\\n' ' '"),
      "1050\n1051\ngrppelmar users usrpelmar ");
  EXPECT_EQ(root(i, "getent passwd usid || echo none"), "none\n");
  EXPECT_EQ(statOf(i, pelmarDir), "root:root 755");
  EXPECT_EQ(statOf(i, pelmarDir + "/launcher"), "usrpelmar:users 775");
  EXPECT_EQ(statOf(i, pelmarDir + "/keystore"), "usrpelmar:grppelmar 755");
  // The logs owner is compared by number (1000), not by name.
  EXPECT_EQ(root(i, "stat -c '%u:%G %a' " + pelmarDir + "/logs"), "1000:users 770\n");
  EXPECT_EQ(statOf(i, pelmarDir + "/revoke_port_redirect.sh"), host.SSHUser + ":users 755");
  // The empty result means the set-up script was removed after it ran.
  EXPECT_EQ(statOf(i, shared() + "/tmp/custom_script.sh"), "");  // run and removed
  EXPECT_FALSE(fs::exists(install.Dir().Join(".shared")));

  // The input file in place for the container's user, its copy gone.
  err = pelmar::SendSharedInfoToRemote(c, "Q0VSVAo=", pelmarVantor(), host);
  ASSERT_TRUE(err.IsNil()) << err.Message();
  EXPECT_EQ(statOf(i, pelmarDir + "/launcher/input-config.json"), "usrpelmar:users 640");
  EXPECT_TRUE(Contains(root(i, "cat " + pelmarDir + "/launcher/input-config.json"),
                       "\"apiServerPassword\": \"cGEkJCB3b3Jk\""));
  EXPECT_EQ(statOf(i, shared() + "/tmp/input-config.json"), "");
  EXPECT_FALSE(fs::exists(install.Dir().Join(".input_config")));

  // The revoke script the set-up wrote is clean for shellcheck too.
  if (std::system("command -v shellcheck >/dev/null 2>&1") == 0) {
    const std::string revoke =
        install.Dir().Write("revoke.sh", root(i, "cat " + pelmarDir + "/revoke_port_redirect.sh"));
    EXPECT_EQ(std::system(("shellcheck " + revoke).c_str()), 0);
  }

  // The revoke script: twice, the second time the rule is already gone.
  for (int run = 0; run < 2; ++run) {
    EXPECT_TRUE(
        Contains(root(i, "bash " + pelmarDir + "/revoke_port_redirect.sh"), "Port redirection removed"));
  }
  // grep -c exits 1 when there are no matches, so || true keeps root from reporting an error for
  // the expected 0.
  EXPECT_EQ(root(i, "iptables -t nat -S PREROUTING | grep -c -- '--dport 9443' || true"), "0\n");
}

// Host 1 with the docker-group account that has no sudo.
TEST_F(HandoverHostTest, NoSudoRoadPreparesTheScriptInTheUsersOwnFolder) {
  const int i = 1;
  const lib::ContainerHost host = noSudo(i);
  // Root makes the launcher folder and gives base to the user. The trailing colon in chown sets
  // the group to the user's login group, because this account cannot write under a root-owned
  // base.
  root(i, "mkdir -p " + shared() + "/pelmar/launcher && chown -R " + host.SSHUser + ": " + base);
  lib::Client& c = as(host);

  Error err = pelmar::PrepareNoSudoHost(c, "9443", host);
  ASSERT_TRUE(err.IsNil()) << err.Message();
  // The expected owner is the user with their primary group.
  const std::string owner = host.SSHUser + ":" + groupOf(i, host.SSHUser);
  EXPECT_EQ(statOf(i, "/tmp/script"), owner + " 700");
  EXPECT_EQ(statOf(i, pelmar::PreparedScriptPath), owner + " 700");
  EXPECT_TRUE(Contains(root(i, "cat " + std::string(pelmar::PreparedScriptPath)), "API_PORT=\"9443\""));
  // The prepared script in the local install folder must have mode 0755.
  EXPECT_EQ(fs::status(install.Dir().Join(pelmar::PreparedScriptName)).permissions() & fs::perms::all,
            fs::perms(0755));

  // The input file: copied as the user, readable by the group only besides.
  err = pelmar::SendSharedInfoToRemote(c, "", pelmarVantor(), host);
  ASSERT_TRUE(err.IsNil()) << err.Message();
  EXPECT_EQ(statOf(i, shared() + "/pelmar/launcher/input-config.json"), owner + " 640");

  // The post-deploy clean-up must remove /tmp/script.
  pelmar::CleanupPostDeploy(c, host);
  EXPECT_EQ(statOf(i, "/tmp/script"), "");

  // A folder of another user, or a link, in its place: nothing is copied there.
  for (const char* intruder : {"mkdir /tmp/script", "ln -s /etc /tmp/script"}) {
    root(i, intruder);
    err = pelmar::ManageSetupScript(c, "9443", false, host);
    EXPECT_TRUE(Contains(err.Message(), "failed to create /tmp/script directory")) << err.Message();
    EXPECT_EQ(root(i, "ls -A /etc | grep -c setup_host_for_pelmar || true"), "0\n");
    root(i, "rm -rf /tmp/script");
  }
}

// ---- Dovrel ----------------------------------------------------------------------------------

TEST_F(HandoverHostTest, DovrelSetupPropertiesAndVolumeOnPodman) {
  // Host 3 with the NOPASSWD sudo account. The password holds =, a space and quotes, so the
  // properties file must keep it literally.
  const int i = 3;
  const lib::ContainerHost host = record(i);
  undoAccounts(i, host.SSHUser);
  lib::Client& c = as(host);
  lib::Vantor v;
  v.Url = "https://vantor.example.com";
  v.Username = "vadmin";
  v.Password = "p=ss 'w'";
  v.ApiUUID = "5d1c-77";
  v.DovrelEndpointAddress = "https://dovrel.example.com";

  Error err = dovrel::SendSharedInfoToRemote(c, v, host);
  ASSERT_TRUE(err.IsNil()) << err.Message();
  const std::string dir = shared() + "/dovrel";
  // The snapshot covers the whole base folder, so the second send must change nothing anywhere in
  // the test's tree.
  const std::string first = snapshot(i, base);
  err = dovrel::SendSharedInfoToRemote(c, v, host);
  ASSERT_TRUE(err.IsNil()) << err.Message();
  EXPECT_EQ(snapshot(i, base), first);

  // Mode 2775 means the setgid bit is set on the Dovrel folder.
  EXPECT_EQ(statOf(i, dir), "dovrel-user:dovrel-group 2775");
  EXPECT_EQ(statOf(i, dir + "/logs"), "dovrel-user:dovrel-group 775");
  EXPECT_EQ(statOf(i, dir + "/config.properties"), "dovrel-user:dovrel-group 640");
  // The lines are sorted because the test does not depend on key order. The password's quotes and
  // space are kept as given.
  EXPECT_EQ(root(i, "sort " + dir + "/config.properties"),
            "api_domain=https://vantor.example.com\napi_uuid=5d1c-77\npassword=p=ss 'w'\n"
            "tolvar_hostname=https://dovrel.example.com\nusername=vadmin\n");
  EXPECT_EQ(statOf(i, shared() + "/tmp/config.properties"), "");
  // Folders that were there before the script (made by the hand-over) keep their owner.
  EXPECT_EQ(statOf(i, base + "/var"), "root:root 755");

  // By hand, with arguments, on a fresh working folder: the folders it makes are the user's.
  const std::string fresh = base + "/fresh";
  // The fresh folder is made by root, so the script receives a root-owned working folder.
  root(i, "mkdir " + fresh);
  // The script text comes from product::HostSetupScript. It is written locally and then copied to
  // the host with mode 0755.
  const std::string path = install.Dir().Write("setup_host_for_dovrel.sh",
                                               product::HostSetupScript(constants::DovrelSetupScriptName));
  ASSERT_TRUE(c.ScpCopy(path, shared() + "/tmp/setup.sh", false, 0755).IsNil());
  EXPECT_TRUE(Contains(root(i, "bash " + shared() + "/tmp/setup.sh " + fresh + " " + host.SSHUser),
                       "Setup script for Dovrel completed successfully!"));
  // Only the owner part is compared. For a user named qa this is the first three characters,
  // "qa:".
  EXPECT_EQ(statOf(i, fresh + "/var/lib/quarn").substr(0, host.SSHUser.size() + 1), host.SSHUser + ":");
  EXPECT_EQ(statOf(i, fresh), "root:root 755");
  // Without root rights it stops at once.
  lib::CmdResult noRoot = c.ExecCmdWithResult("bash " + shared() + "/tmp/setup.sh " + fresh + "2 x");
  EXPECT_TRUE(noRoot.error);
  EXPECT_TRUE(Contains(noRoot.output, "This script must be run as root or with sudo privileges."));
  EXPECT_EQ(statOf(i, fresh + "2"), "");

  // The volume: made once, kept, removed.
  ASSERT_TRUE(dovrel::CreateDovrelSecretVolume(c, host).IsNil());
  ASSERT_TRUE(dovrel::CreateDovrelSecretVolume(c, host).IsNil());
  EXPECT_EQ(root(i, "docker volume ls -q | grep -c '^secure-creds$'"), "1\n");
  ASSERT_TRUE(dovrel::DeleteDovrelSecretVolume(c, host).IsNil());
  EXPECT_EQ(root(i, "docker volume ls -q | grep -c '^secure-creds$' || true"), "0\n");
  EXPECT_FALSE(dovrel::DeleteDovrelSecretVolume(c, host).IsNil());
}

// ---- Orvalt and Sarnex -----------------------------------------------------------------------

TEST_F(HandoverHostTest, OrvaltFolderAndSarnexFiles) {
  // The local configuration folder has a nested file and a symlink to /etc/shadow. The expected
  // remote listing leaves the link out.
  const std::string local = install.Dir().Join("orvalt-config");
  fs::create_directories(local + "/rules/deep");
  install.Dir().Write("orvalt-config/policies.json", "{\"p\":1}");
  install.Dir().Write("orvalt-config/rules/deep/r.json", "r");
  fs::create_symlink("/etc/shadow", local + "/shadow");
  // Hosts 1 and 3 must each receive the same tree.
  for (int i : {1, 3}) {
    const lib::ContainerHost host = record(i);
    Error err = orvalt::SendSharedInfoToRemote(as(host), host);
    ASSERT_TRUE(err.IsNil()) << err.Message();
    const std::string dir = shared() + "/orvalt-config";
    EXPECT_EQ(root(i, "cd " + dir + " && find . | sort"),
              ".\n./policies.json\n./rules\n./rules/deep\n./rules/deep/r.json\n");
    // The file was written as "r" without a newline, and cat must return exactly that.
    EXPECT_EQ(root(i, "cat " + dir + "/rules/deep/r.json"), "r");
  }

  // Sarnex on podman with the password-sudo user: secrets owner-only, then taken away.
  const lib::ContainerHost host = record(3, hosts.Get("QH_USER_PWSUDO"));
  const std::string pfx = install.Dir().Write("api.pfx", "PFX");
  const std::string pac = install.Dir().Write("proxy.pac", "function FindProxyForURL(u, h) {}");
  lib::Vantor v;
  // The trailing space in the password must reach quarn.conf unchanged.
  v.BasicAuth.Password = "pfx pass ";
  lib::Client& c = as(host);
  Error err = sarnex::SendSharedInfoToRemote(c, pac, pfx, v, host);
  ASSERT_TRUE(err.IsNil()) << err.Message();
  const std::string group = groupOf(3, host.SSHUser);
  EXPECT_EQ(statOf(3, shared() + "/quarn.conf"), host.SSHUser + ":" + group + " 600");
  EXPECT_EQ(statOf(3, shared() + "/api.p12"), host.SSHUser + ":" + group + " 600");
  EXPECT_EQ(statOf(3, shared() + "/proxy.pac"), host.SSHUser + ":" + group + " 644");
  EXPECT_EQ(root(3, "cat " + shared() + "/quarn.conf"), "pfx pass ");
  EXPECT_FALSE(fs::exists(install.Dir().Join(".shared")));
  sarnex::CleanupPostDeploy(c, host);
  // After the clean-up, only the Orvalt folder from earlier is left in the shared folder.
  EXPECT_EQ(root(3, "ls -A " + shared()), "orvalt-config\n");
}

// ---- destroy and stop ------------------------------------------------------------------------

enum class State { Running, Stopped, Absent };

// Adds helpers that put containers into a given state and run the real program's destroy and stop.
class ProductTeardownHostTest : public HandoverHostTest {
 protected:
  // setState first removes any container with the name, ignoring failure. Unless the state is
  // Absent, it starts the image detached with no network, and stops it again with a one-second
  // timeout for Stopped.
  void setState(int i, const std::string& name, State s) {
    root(i, "docker rm -f " + name, false);
    if (s == State::Absent) return;
    root(i, "docker run -d --name " + name + " --net=none " + hosts.Get("QH_IMAGE_FERROW"));
    if (s == State::Stopped) root(i, "docker stop -t 1 " + name);
  }
  // Prints "true", "false" or "absent", each with a newline.
  std::string stateOf(int i, const std::string& name) {
    return root(
        i, "s=$(docker inspect -f '{{.State.Running}}' " + name + " 2>/dev/null) && echo $s || echo absent",
        false);
  }
  // A revoke script that leaves a mark when it runs (as root).
  void seedRevokeScript(int i) {
    // printf writes a two-line shell script that touches revoked in the same folder.
    const std::string dir = shared() + "/pelmar";
    root(i, "mkdir -p " + dir + " && printf '#!/bin/sh\\ntouch " + dir + "/revoked\\n' > " + dir +
                "/revoke_port_redirect.sh && chmod 755 " + dir + "/revoke_port_redirect.sh");
  }
  // quarn writes a manifest for the hosts in on and runs the program. For destroy it builds [key,
  // destroy, --stop-timeout, 1, -m, manifest, -y, -q]. The logs are cleared first, so audit holds
  // only this run.
  RunOutcome quarn(const product::Product& p, std::vector<std::string> words, const std::vector<int>& on) {
    testsupport::ProductManifestCase manifestCase;
    manifestCase.sshUser = hosts.Get("QH_USER_SUDO");
    manifestCase.keyPath = hosts.Get("QH_KEY_PLAIN");
    manifestCase.baseDir = base;
    for (int i : on) manifestCase.addresses.push_back(hosts.HostAddr(i));
    const std::string manifest =
        install.Dir().Write("m.yml", testsupport::ProductManifestText(p, manifestCase));
    std::vector<std::string> args = {p.key};
    args.insert(args.end(), words.begin(), words.end());
    args.insert(args.end(), {"-m", manifest, "-y", "-q"});
    install.ClearLogs();
    RunOutcome r = install.Run(args);
    audit = install.AuditLog();
    return r;
  }
  // The audit log captured by the last quarn call.
  std::string audit;
};

TEST_F(ProductTeardownHostTest, PelmarDestroyRunningStoppedAndAbsent) {
  // Each host starts in a different state, so one destroy covers all three cases.
  const std::map<int, State> states = {{1, State::Running}, {2, State::Stopped}, {3, State::Absent}};
  const std::string launcher = shared() + "/pelmar/launcher";
  for (const auto& [i, s] : states) {
    setState(i, "pelmar", s);
    seedRevokeScript(i);
    // chown may fail where usrpelmar does not exist. Its error is hidden, and the ; lets chmod and
    // touch still run.
    root(i, "mkdir -p " + launcher + " && echo '{\"apiServerPassword\": \"c2VjcmV0\"}' > " + launcher +
                "/input-config.json && chown usrpelmar:users " + launcher +
                "/input-config.json 2>/dev/null; chmod 0640 " + launcher + "/input-config.json && touch " +
                launcher + "/notes.txt");
  }
  RunOutcome out = quarn(pelmar::Record(), {"destroy", "--stop-timeout", "1"}, {1, 2, 3});
  EXPECT_EQ(out.status, 0) << out.err;
  for (const auto& [i, s] : states) {
    SCOPED_TRACE(hosts.HostName(i));
    EXPECT_EQ(stateOf(i, "pelmar"), "absent\n");
    // The clean-up runs after every removal that reported no error, a missing container included.
    EXPECT_NE(statOf(i, shared() + "/pelmar/revoked"), "");
    EXPECT_EQ(statOf(i, shared() + "/pelmar/revoke_port_redirect.sh"), "");
    // The input file (the Vantor password) goes; the user's other files stay.
    EXPECT_EQ(statOf(i, launcher + "/input-config.json"), "");
    EXPECT_NE(statOf(i, launcher + "/notes.txt"), "");
    // Hosts without the container are reported in the standard output, and successful removals
    // appear in the audit log.
    if (s == State::Absent) {
      EXPECT_TRUE(Contains(out.out, "Pelmar container was not deployed on " + hosts.HostAddr(i))) << out.out;
    } else {
      EXPECT_TRUE(Contains(audit, "Pelmar container was successfully destroyed on " + hosts.HostAddr(i)))
          << audit;
    }
  }
}

TEST_F(ProductTeardownHostTest, CleanupConnectionFailingOnALaterHost) {
  for (int i : {1, 2, 3}) {
    setState(i, "pelmar", State::Running);
    seedRevokeScript(i);
  }
  // The clean-up connection to qh2 (its second connection) is refused.
  std::atomic<int> connects{0};
  std::vector<lib::ContainerHost> list = {record(1), record(2), record(3)};
  // real picks a local or SSH client in the same way for the hosts that are not refused.
  std::function<Result<std::unique_ptr<lib::Client>>(const lib::ContainerHost&)> real =
      [](const lib::ContainerHost& h) -> Result<std::unique_ptr<lib::Client>> {
    if (h.IsLocalHost) return std::unique_ptr<lib::Client>(lib::NewLocalClient(h));
    Result<std::unique_ptr<lib::SSHClient>> s = lib::NewSSHClient(h);
    if (!s.ok()) return s.error();
    return std::unique_ptr<lib::Client>(std::move(s).value());
  };
  // The factory is replaced only for this scope.
  lib::ScopedClientFactory factory([&](const lib::ContainerHost& h) -> Result<std::unique_ptr<lib::Client>> {
    if (h.Address == hosts.HostAddr(2) && ++connects == 2) return NewError("connection refused");
    return real(h);
  });
  std::ostringstream out;
  console::ScopedStreams streams(nullptr, &out);
  // Host 1 is fully handled, host 2 loses its container but not its revoke run, and host 3 is left
  // untouched.
  Error err = pelmar::DestroyHostsBySSH(list, 1);
  EXPECT_EQ(err.Message(), "connection refused");
  // The output must be exactly this one line.
  EXPECT_EQ(out.str(), "Failed to create client: connection refused\n");
  EXPECT_EQ(stateOf(1, "pelmar"), "absent\n");
  EXPECT_NE(statOf(1, shared() + "/pelmar/revoked"), "");
  EXPECT_EQ(stateOf(2, "pelmar"), "absent\n");
  EXPECT_EQ(statOf(2, shared() + "/pelmar/revoked"), "");
  EXPECT_EQ(stateOf(3, "pelmar"), "true\n");  // not handled
}

TEST_F(ProductTeardownHostTest, StopAndProductCleanups) {
  // A stopped container stays stopped, an absent one is reported, and a running one gets stopped.
  const std::map<int, State> states = {{1, State::Stopped}, {2, State::Absent}, {3, State::Running}};
  for (const auto& [i, s] : states) setState(i, "dovrel", s);
  RunOutcome out = quarn(dovrel::Record(), {"stop"}, {1, 2, 3});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(stateOf(1, "dovrel"), "false\n");
  EXPECT_EQ(stateOf(2, "dovrel"), "absent\n");
  EXPECT_EQ(stateOf(3, "dovrel"), "false\n");
  EXPECT_TRUE(Contains(out.out, "Dovrel container was not deployed on " + hosts.HostAddr(2))) << out.out;
  EXPECT_TRUE(Contains(audit, "Dovrel container was successfully stopped on " + hosts.HostAddr(3))) << audit;

  // destroy takes the volume and the properties file (the Vantor password) away, not
  // the user's other files.
  root(1, "docker volume create secure-creds");
  const std::string dovrelDir = shared() + "/dovrel";
  root(1, "mkdir -p " + dovrelDir + " && echo password=s3cret > " + dovrelDir +
              "/config.properties && chmod 0640 " + dovrelDir + "/config.properties && touch " + dovrelDir +
              "/notes.txt");
  out = quarn(dovrel::Record(), {"destroy"}, {1});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(root(1, "docker volume ls -q | grep -c '^secure-creds$' || true"), "0\n");
  EXPECT_EQ(statOf(1, dovrelDir + "/config.properties"), "");
  EXPECT_NE(statOf(1, dovrelDir + "/notes.txt"), "");

  // Orvalt: the host copy of the configuration folder goes.
  setState(3, "orvalt", State::Running);
  root(3,
       "mkdir -p " + shared() + "/orvalt-config/rules && touch " + shared() + "/orvalt-config/policies.json");
  out = quarn(orvalt::Record(), {"destroy"}, {3});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(statOf(3, shared() + "/orvalt-config"), "");

  // Sarnex: proxy.pac goes after a removal, stays where nothing was removed.
  for (int i : {1, 2}) root(i, "mkdir -p " + shared() + " && touch " + shared() + "/proxy.pac");
  setState(1, "sarnex", State::Running);
  out = quarn(sarnex::Record(), {"destroy"}, {1, 2});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(statOf(1, shared() + "/proxy.pac"), "");
  EXPECT_NE(statOf(2, shared() + "/proxy.pac"), "");
  // Host 2 had no container, so it is reported as not deployed and its proxy.pac stays.
  EXPECT_TRUE(Contains(out.out, "Sarnex container was not deployed on " + hosts.HostAddr(2))) << out.out;
}

}  // namespace
}  // namespace quarn::cmd
