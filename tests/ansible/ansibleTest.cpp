/*
 * Tests the Ansible deployment code. The first group covers inventory lines and inventory folders:
 * how host values are quoted, which values are refused, and the file layout and modes. The second
 * group has the installed ansible-inventory and ansible-playbook read back what was written, to
 * prove the quoting, task order, password hiding and non-templating. The third group puts a shell
 * script named ansible-playbook first on PATH to drive DeployAnsible: the script records its
 * arguments, environment and variables file, and can stream, fail, signal its parent or leave a
 * child behind. Every test runs under AnsibleFolders, which points TMPDIR and HOME into a private
 * temporary tree.
 */
#include "ansible/ansible.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>

#include "ansible/ansibleTestSupport.h"
#include "common/console.h"
#include "logging/logging.h"

namespace quarn::ansible {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::EngineFolders;
using testsupport::FileMode;
using testsupport::ReadFile;
using testsupport::RunTestCommand;
using testsupport::ScopedEnv;
using testsupport::TempFolder;
namespace fs = std::filesystem;

// Holds a template marker, so VariablesAreNotTemplated can show it arrives unevaluated. The deploy
// tests look for this exact text in the arguments, console and logs to prove it never appears
// there.
constexpr const char* kVantorPassword = "S3cret-vantor{{ 6*7 }}";
constexpr const char* kProxyPassword = "pr0xy-secret-pw";

// An empty key or port is passed through as empty; the tests expect such fields to be left out of
// the inventory line.
lib::ContainerHost Host(const std::string& address, const std::string& user, const std::string& key = "",
                        const std::string& port = "") {
  lib::ContainerHost h;
  h.Address = address;
  h.SSHUser = user;
  h.SSHKeyPath = key;
  h.SSHPort = port;
  return h;
}

lib::Vantor TestVantor() {
  lib::Vantor v;
  v.Url = "https://vantor.test:8443";
  v.FerrowConfigId = "cfg-1";
  v.GroupId = "og-7";
  v.BasicAuth.Username = "api-user";
  v.BasicAuth.Password = kVantorPassword;
  v.OutboundProxy.ProxyHost = "proxy.test";
  v.OutboundProxy.ProxyPort = "3128";
  v.OutboundProxy.ProxyUser = "puser";
  v.OutboundProxy.ProxyPassword = kProxyPassword;
  return v;
}

// A private temporary folder and home folder for every test: the engine's folders land
// in `tmp`, and the known-hosts file is looked up below `home`.
class AnsibleFolders : public ::testing::Test {
 protected:
  // Members are built in declaration order: root must exist before tmp and home are derived from
  // it, and the ScopedEnv members point TMPDIR and HOME at them for the fixture's lifetime.
  TempFolder root;
  std::string tmp = root / "tmp";
  std::string home = root / "home";
  ScopedEnv envTmp{"TMPDIR", tmp};
  ScopedEnv envHome{"HOME", home};

  void SetUp() override {
    ASSERT_FALSE(root.path().empty());
    fs::create_directories(tmp);
    // The .ssh folder is created so that a known_hosts path below HOME, and a "~/.ssh" key path,
    // resolve inside the private tree.
    fs::create_directories(home + "/.ssh");
  }
};

// ---- Inventory -------------------------------------------------------------------------------

using InventoryTest = AnsibleFolders;

TEST_F(InventoryTest, HostLines) {
  // Used by the case whose user is written as "${QUARN_ANSIBLE_TEST_USER}", which must expand to
  // envuser.
  ScopedEnv user("QUARN_ANSIBLE_TEST_USER", std::string("envuser"));
  struct Case {
    const char* name;
    lib::ContainerHost host;
    std::string line;
  };
  // Port 22 is left out of the line like an empty port. A tilde key path expands to the test's
  // HOME. A user with a quote or blank, or one that looks like a number, is wrapped in double
  // quotes inside single quotes so it is read back as a string.
  const Case cases[] = {
      {"key", Host("10.0.0.1", "qsudo", "/keys/id_plain"),
       "10.0.0.1 ansible_user='qsudo' ansible_ssh_private_key_file='/keys/id_plain'"},
      {"no key", Host("10.0.0.1", "qsudo"), "10.0.0.1 ansible_user='qsudo'"},
      {"empty user", Host("host.test", ""), "host.test ansible_user=''"},
      {"port 22", Host("10.0.0.1", "qsudo", "", "22"), "10.0.0.1 ansible_user='qsudo'"},
      {"other port", Host("10.0.0.1", "qsudo", "/k", "2222"),
       "10.0.0.1 ansible_user='qsudo' ansible_ssh_private_key_file='/k' ansible_port='2222'"},
      {"user from environment", Host("10.0.0.1", "${QUARN_ANSIBLE_TEST_USER}"),
       "10.0.0.1 ansible_user='envuser'"},
      {"key below home", Host("10.0.0.1", "qsudo", "~/.ssh/id"),
       "10.0.0.1 ansible_user='qsudo' ansible_ssh_private_key_file='" + home + "/.ssh/id'"},
      {"user with blank and quote", Host("fe80::1", "o'neil x"), "fe80::1 ansible_user='\"o'\"'\"'neil x\"'"},
      {"number-like user", Host("10.0.0.1", "123"), "10.0.0.1 ansible_user='\"123\"'"},
  };
  for (const Case& c : cases) {
    Result<std::string> line = InventoryHostLine(c.host);
    ASSERT_TRUE(line.ok()) << c.name << ": " << line.error().Message();
    EXPECT_EQ(*line, c.line) << c.name;
  }
}

TEST_F(InventoryTest, HostileValuesAreRefused) {
  struct Case {
    const char* name;
    lib::ContainerHost host;
    std::string message;
  };
  const Case cases[] = {
      {"line break in user", Host("10.0.0.1", "qsudo\nansible_become_exe=/tmp/x"),
       "invalid ssh user \"qsudo\\nansible_become_exe=/tmp/x\" for host 10.0.0.1: it holds a line break or "
       "another control character"},
      {"carriage return in key path", Host("10.0.0.1", "qsudo", "/k\r[all:vars]"),
       "invalid ssh key path \"/k\\r[all:vars]\" for host 10.0.0.1: it holds a line break or another control "
       "character"},
      {"unicode line separator", Host("10.0.0.1", "a\u2028b"), "it holds a line break"},
      {"template in user", Host("10.0.0.1", "{{ lookup('pipe', 'id') }}"), "it holds a template marker"},
      {"template in key path", Host("10.0.0.1", "qsudo", "/k/{% raw %}"), "it holds a template marker"},
      {"settings after the address", Host("10.0.0.1 ansible_become=false", "qsudo"),
       "invalid host address \"10.0.0.1 ansible_become=false\" for the Ansible inventory"},
      {"host range", Host("10.0.0.[1:9]", "qsudo"), "invalid host address"},
      {"port not a number", Host("10.0.0.1", "qsudo", "", "22 x"),
       "invalid ssh port \"22 x\" for host 10.0.0.1"},
      {"port out of range", Host("10.0.0.1", "qsudo", "", "70000"), "invalid ssh port"},
  };
  for (const Case& c : cases) {
    Result<std::string> line = InventoryHostLine(c.host);
    ASSERT_FALSE(line.ok()) << c.name << " gave " << line.value_or("");
    EXPECT_THAT(line.error().Message(), HasSubstr(c.message)) << c.name;
    // The whole inventory is refused before a folder is made.
    Result<Inventory> inv = HostsToInventory({Host("10.0.0.2", "ok"), c.host});
    EXPECT_FALSE(inv.ok()) << c.name;
  }
  // No refusal may leave an engine folder behind in TMPDIR.
  EXPECT_TRUE(EngineFolders(tmp).empty());
}

TEST_F(InventoryTest, FileLayoutAndFolders) {
  // With umask 0, the modes checked below are exactly the ones the code asks for: 0666 for the
  // inventory file and 0700 for its folder.
  mode_t old = ::umask(0);
  Result<Inventory> first = HostsToInventory({Host("10.0.0.1", "qsudo", "/keys/id"), Host("10.0.0.2", "")});
  // An empty host list still gives the two section headers.
  Result<Inventory> second = HostsToInventory({});
  ::umask(old);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_TRUE(second.ok()) << second.error().Message();

  EXPECT_EQ(ReadFile(first->InventoryPath),
            "[all]\n\n[ferrow_server]\n"
            "10.0.0.1 ansible_user='qsudo' ansible_ssh_private_key_file='/keys/id'\n"
            "10.0.0.2 ansible_user=''\n");
  EXPECT_EQ(ReadFile(second->InventoryPath), "[all]\n\n[ferrow_server]\n");
  EXPECT_EQ(FileMode(first->InventoryPath), 0666u);

  for (const Inventory* inv : {&first.value(), &second.value()}) {
    EXPECT_EQ(fs::path(inv->TempDir).parent_path(), fs::path(tmp));
    // Each inventory gets its own folder directly under TMPDIR, named frdeployer followed by
    // digits.
    EXPECT_TRUE(std::regex_match(fs::path(inv->TempDir).filename().string(), std::regex("frdeployer[0-9]+")))
        << inv->TempDir;
    EXPECT_EQ(FileMode(inv->TempDir), 0700u);
    EXPECT_EQ(inv->InventoryPath, inv->TempDir + "/inventory.ini");
  }
  EXPECT_NE(first->TempDir, second->TempDir);
  EXPECT_EQ(EngineFolders(tmp).size(), 2u);
}

TEST_F(InventoryTest, TemporaryFolderFailure) {
  // TMPDIR names a folder that does not exist, so creating the temp folder must fail and carry a
  // cause.
  ScopedEnv missing("TMPDIR", tmp + "/missing");
  Result<Inventory> inv = HostsToInventory({Host("10.0.0.1", "qsudo")});
  ASSERT_FALSE(inv.ok());
  EXPECT_THAT(inv.error().Message(), HasSubstr("error creating temp dir: "));
  EXPECT_FALSE(inv.error().Cause().IsNil());
}

// ---- The real Ansible reads back what was written ----------------------------------------------

// Uses the installed Ansible tools (no test host): the inventory's quoting and the
// playbook are checked by the programs that read them.
class RealAnsibleTest : public AnsibleFolders {
 protected:
  void SetUp() override {
    AnsibleFolders::SetUp();
    int st = 0;
    // The tests skip rather than fail on machines without ansible-core.
    RunTestCommand("command -v ansible-playbook ansible-inventory >/dev/null 2>&1", &st);
    if (st != 0) GTEST_SKIP() << "ansible-core is not installed";
  }
};

TEST_F(RealAnsibleTest, InventoryValuesReadBackExactly) {
  // These user names would change type or meaning if written unquoted: numbers, booleans, None,
  // lists, maps, comment and separator characters, quotes, backslashes, non-ASCII text, an empty
  // string, format markers and shell variables.
  const std::vector<std::string> users = {
      "plain", "o'neil", "with space", "123", "True",  "None",  "1e5",   "0x1f",  "-5",
      "~1",    "[1, 2]", "{'a': 1}",   "a#b", "a;b",   "x=y",   "x,y",   "\"q\"", "b\\s",
      "ünï",   "'",      "a{b}c",      "",    "%(x)s", "$HOME", "a b#c",
  };
  std::vector<lib::ContainerHost> hosts;
  for (size_t i = 0; i < users.size(); ++i) {
    // Only the first host gets a key path with a blank, a hash and a quote, so the key-path
    // quoting is also checked.
    hosts.push_back(Host("10.0.0." + std::to_string(i + 1), users[i], i == 0 ? "/k/with space/#id'x" : ""));
  }
  Result<Inventory> inv = HostsToInventory(hosts);
  ASSERT_TRUE(inv.ok()) << inv.error().Message();
  int st = 0;
  std::string out = RunTestCommand("ansible-inventory -i '" + inv->InventoryPath + "' --list 2>&1", &st);
  ASSERT_EQ(st, 0) << out;
  // Parsing is done without exceptions; a parse failure shows up as a discarded value and prints
  // the tool's output.
  nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << out;
  for (size_t i = 0; i < users.size(); ++i) {
    const nlohmann::json& vars = j["_meta"]["hostvars"]["10.0.0." + std::to_string(i + 1)];
    EXPECT_EQ(vars["ansible_user"], nlohmann::json(users[i])) << "user " << users[i];
  }
  EXPECT_EQ(j["_meta"]["hostvars"]["10.0.0.1"]["ansible_ssh_private_key_file"], "/k/with space/#id'x");
  // Every host must land in the ferrow_server group, none lost to a quoting error.
  EXPECT_EQ(j["ferrow_server"]["hosts"].size(), users.size());
}

TEST_F(RealAnsibleTest, PlaybookTasksInOrder) {
  Result<Inventory> inv = HostsToInventory({Host("10.0.0.1", "qsudo")});
  ASSERT_TRUE(inv.ok());
  std::string playbook = inv->TempDir + "/playbook_deploy.yml";
  testsupport::WriteFile(playbook, PlaybookText(), fs::perms(0644));
  int st = 0;
  std::string out = RunTestCommand(
      "ansible-playbook -i '" + inv->InventoryPath + "' --list-tasks '" + playbook + "' 2>&1", &st);
  ASSERT_EQ(st, 0) << out;
  EXPECT_THAT(out, HasSubstr("play #1 (ferrow_server): Install/Update Ferrow Servers"));
  const char* order[] = {"upload ferrow image",        "load image into docker",
                         "stop existing container",    "remove existing container",
                         "create ferrow log folder",   "create private folder for the container settings",
                         "write container settings",   "start ferrow server container",
                         "wait for ferrow server port"};  // the listing leaves out "always" tasks
  size_t at = 0;
  for (const char* name : order) {
    // --list-tasks prints each task indented by six spaces and followed by a tab. Searching from
    // just past the previous hit makes each task appear after the one before it.
    size_t found = out.find(std::string("      ") + name + "\t", at);
    ASSERT_NE(found, std::string::npos) << name << " missing or out of order in:\n" << out;
    at = found + 1;
  }
}

// Every task that mentions a password keeps its output hidden, no task puts a password
// into a command's arguments, and only built-in modules are used.
TEST_F(RealAnsibleTest, PlaybookKeepsPasswordsOutOfOutputAndUsesBuiltinModules) {
  // A Python script walks the playbook's tasks, including nested block, always and rescue lists.
  // It checks that each task uses one ansible.builtin module, that any task mentioning a password
  // has no_log set, that no command module gets the Vantor password, and that every play escalates
  // privilege.
  std::string playbook = root / "playbook.yml";
  testsupport::WriteFile(playbook, PlaybookText(), fs::perms(0644));
  std::string script = root / "check.py";
  testsupport::WriteFile(script, R"PY(
import sys, yaml
KEYWORDS = {"name", "no_log", "register", "when", "failed_when", "changed_when", "ignore_errors",
            "become", "environment", "block", "always", "rescue"}
problems, modules = [], []
def walk(tasks):
    for t in tasks:
        for part in ("block", "always", "rescue"):
            if part in t:
                walk(t[part])
        if "block" in t:
            continue
        mods = [k for k in t if k not in KEYWORDS]
        modules.extend(mods)
        if len(mods) != 1 or not mods[0].startswith("ansible.builtin."):
            problems.append("task %r uses %r" % (t.get("name"), mods))
        text = yaml.safe_dump(t)
        if ("vantor_pass" in text or "proxypass" in text) and t.get("no_log") is not True:
            problems.append("task %r handles a password without no_log" % t.get("name"))
        if "vantor_pass" in yaml.safe_dump(t.get("ansible.builtin.command", {})):
            problems.append("task %r puts a password on a command line" % t.get("name"))
for play in yaml.safe_load(open(sys.argv[1])):
    if play.get("become") is not True:
        problems.append("play without privilege escalation")
    walk(play["tasks"])
print("\n".join(problems) if problems else "OK " + " ".join(modules))
)PY",
                         fs::perms(0644));
  int st = 0;
  std::string out = RunTestCommand("python3 '" + script + "' '" + playbook + "' 2>&1", &st);
  ASSERT_EQ(st, 0) << out;
  EXPECT_THAT(out, ::testing::StartsWith("OK ")) << out;
  // The copy module must be among the modules used, so an empty walk cannot pass as OK.
  EXPECT_THAT(out, HasSubstr("ansible.builtin.copy")) << out;
}

// The deployment variables reach a task as the exact texts: template markers inside a
// password are not evaluated.
TEST_F(RealAnsibleTest, VariablesAreNotTemplated) {
  std::string vars = root / "vars.json";
  // ExtraVars is written as JSON and handed to Ansible with -e @file, the same way a deployment
  // hands it over.
  testsupport::WriteFile(vars, ExtraVars(TestVantor(), "ferrow:1", "/a/b.tar.gz").dump(), fs::perms(0600));
  std::string playbook = root / "show.yml";
  testsupport::WriteFile(playbook, R"YAML(
- hosts: localhost
  gather_facts: false
  tasks:
    - ansible.builtin.copy:
        content: "{{ vantor_pass }}|{{ vantor_obproxy_proxypass }}|{{ fr_image }}"
        dest: "{{ out_file }}"
)YAML",
                         fs::perms(0644));
  std::string outFile = root / "shown";
  int st = 0;
  // A local connection and the inline inventory "localhost," run the copy task without any remote
  // host.
  std::string out = RunTestCommand("ansible-playbook -c local -i localhost, -e @'" + vars +
                                       "' -e out_file='" + outFile + "' '" + playbook + "' 2>&1",
                                   &st);
  ASSERT_EQ(st, 0) << out;
  // The passwords come back character for character, so their template markers were not expanded.
  EXPECT_EQ(ReadFile(outFile), std::string(kVantorPassword) + "|" + kProxyPassword + "|ferrow:1");
}

// ---- DeployAnsible with a stand-in ansible-playbook on the search path -------------------------

// Records its arguments, the host-key settings of its environment, the mode and text
// of the variables file, then behaves as FAKE_MODE asks.
constexpr const char* kFakeAnsiblePlaybook = R"SH(#!/bin/bash
out="$FAKE_OUT"
printf '%s\n' "$@" >"$out/args"
printf '%s' "${ANSIBLE_HOST_KEY_CHECKING-unset}" >"$out/host_key_checking"
printf '%s' "${ANSIBLE_SSH_ARGS-unset}" >"$out/ssh_args"
readlink /proc/self/fd/0 >"$out/stdin"
vars="" prev=""
for a in "$@"; do
  [ "$prev" = -e ] && vars="${a#@}"
  prev="$a"
done
printf '%s' "$vars" >"$out/vars_path"
stat -c %a "$vars" >"$out/vars_mode" 2>/dev/null
cp "$vars" "$out/vars_copy" 2>/dev/null
case "${FAKE_MODE:-}" in
stream)
  echo "first line"
  for i in $(seq 100); do [ -f "$out/go" ] && break; sleep 0.1; done
  [ -f "$out/go" ] || exit 3
  echo "second line"
  exit 0 ;;
interrupt)
  kill -INT "$PPID"
  sleep 0.3
  echo "still here"
  exit 99 ;;
terminate)
  kill -TERM "$PPID"
  exec sleep 20 ;;
background)
  sleep 30 </dev/null &
  echo $! >"$out/bg_pid"
  echo "left a process behind"
  exit 0 ;;
esac
echo "PLAY [Install/Update Ferrow Servers]"
printf 'last line without line feed'
exit "${FAKE_EXIT:-0}"
)SH";

// Drives DeployAnsible against the recording script. FAKE_OUT points at the folder the script
// writes into, FAKE_MODE and FAKE_EXIT are unset unless a test sets them, and console output is
// collected in `console`.
class DeployTest : public AnsibleFolders {
 protected:
  std::string bin = root / "bin";
  std::string out = root / "out";
  ScopedEnv envOut{"FAKE_OUT", out};
  // Unsetting these keeps a value from the outer environment from changing how the script behaves.
  ScopedEnv envMode{"FAKE_MODE", std::nullopt};
  ScopedEnv envExit{"FAKE_EXIT", std::nullopt};
  // Built in SetUp, because it needs the current PATH and the bin folder the script is written
  // into.
  std::unique_ptr<ScopedEnv> envPath;
  std::ostringstream console;
  std::unique_ptr<console::ScopedStreams> streams;
  std::vector<lib::ContainerHost> hosts{Host("10.0.0.1", "qsudo", "/keys/id"), Host("10.0.0.2", "qsudo")};

  void SetUp() override {
    AnsibleFolders::SetUp();
    fs::create_directories(out);
    testsupport::WriteFile(bin + "/ansible-playbook", kFakeAnsiblePlaybook, fs::perms(0755));
    const char* path = std::getenv("PATH");
    // The script's folder goes first, so it is found before any installed ansible-playbook;
    // /usr/bin:/bin is used if PATH was unset.
    envPath = std::make_unique<ScopedEnv>("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
    streams = std::make_unique<console::ScopedStreams>(nullptr, &console);
  }

  Error Deploy(int forks = 3, const std::string& archive = "/images/ferrow.tar.gz") {
    return DeployAnsible(hosts, archive, "ferrow:25.03.0.1", forks, TestVantor());
  }
  std::string Out(const std::string& name) { return ReadFile(out + "/" + name); }
  // The path of the variables file, as the script found it after the -e argument.
  std::string VarsPath() { return Out("vars_path"); }
};

TEST_F(DeployTest, RunsPlaybookWithFilesAndHostKeyChecking) {
  logging::testing::CaptureScope logs;
  // umask 0 makes the 0664 playbook mode checked below come from the code alone.
  mode_t oldMask = ::umask(0);
  // A relative archive path, which must reach the variables as an absolute path under the working
  // directory.
  Error err = Deploy(3, "images/ferrow.tar.gz");
  ::umask(oldMask);
  ASSERT_TRUE(err.IsNil()) << err.Message();

  std::vector<std::string> folders = EngineFolders(tmp);
  ASSERT_EQ(folders.size(), 1u);
  const std::string dir = folders[0];
  // The expected argument order is --forks N, -i inventory, -e @variables file, then the playbook.
  EXPECT_EQ(Out("args"), "--forks\n3\n-i\n" + dir + "/inventory.ini\n-e\n@" + dir + "/extra_vars.json\n" +
                             dir + "/playbook_deploy.yml\n");
  EXPECT_EQ(ReadFile(dir + "/playbook_deploy.yml"), PlaybookText());
  EXPECT_EQ(FileMode(dir + "/playbook_deploy.yml"), 0664u);
  EXPECT_THAT(ReadFile(dir + "/inventory.ini"), HasSubstr("10.0.0.2 ansible_user='qsudo'\n"));
  // The program's standard input is /dev/null, so it cannot wait on the terminal.
  EXPECT_EQ(Out("stdin"), "/dev/null\n");

  // The variables: owner-only while the run lasts, gone afterwards; a relative archive
  // path is made absolute (Ansible would look for it beside the playbook).
  EXPECT_EQ(VarsPath(), dir + "/extra_vars.json");
  EXPECT_EQ(Out("vars_mode"), "600\n");
  EXPECT_FALSE(fs::exists(VarsPath()));
  EXPECT_EQ(
      nlohmann::ordered_json::parse(Out("vars_copy")),
      ExtraVars(TestVantor(), "ferrow:25.03.0.1", (fs::current_path() / "images/ferrow.tar.gz").string()));

  EXPECT_EQ(Out("host_key_checking"), "True");
  // Host keys must be checked against known_hosts under the test's HOME, with strict checking on.
  EXPECT_EQ(Out("ssh_args"), "-C -o ControlMaster=auto -o ControlPersist=60s -o 'UserKnownHostsFile=\"" +
                                 home + "/.ssh/known_hosts\"' -o StrictHostKeyChecking=yes");

  // The last line arrives without a line feed and is shown with one.
  EXPECT_EQ(console.str(), "PLAY [Install/Update Ferrow Servers]\nlast line without line feed\n");
  for (const std::string& secret : {std::string(kVantorPassword), std::string(kProxyPassword)}) {
    EXPECT_THAT(Out("args"), Not(HasSubstr(secret)));
    EXPECT_THAT(console.str(), Not(HasSubstr(secret)));
    // Neither password may appear in any captured log message or field.
    for (const auto& rec : logs.Records()) {
      EXPECT_THAT(rec.entry.message, Not(HasSubstr(secret)));
      for (const auto& f : rec.entry.fields) EXPECT_THAT(f.text, Not(HasSubstr(secret)));
    }
  }
}

TEST_F(DeployTest, ForkCountBelowOneIsLeftToAnsible) {
  for (int forks : {0, -2}) {
    ASSERT_TRUE(Deploy(forks).IsNil());
    // A fork count of 0 or below adds no --forks argument, so the arguments start at -i.
    EXPECT_THAT(Out("args"), ::testing::StartsWith("-i\n")) << forks;
  }
}

TEST_F(DeployTest, EnvironmentCannotTurnHostKeyCheckingOff) {
  // Both environment values try to turn host-key checking off; the run must override them.
  ScopedEnv off("ANSIBLE_HOST_KEY_CHECKING", std::string("False"));
  ScopedEnv args("ANSIBLE_SSH_ARGS", std::string("-o StrictHostKeyChecking=no"));
  ASSERT_TRUE(Deploy().IsNil());
  EXPECT_EQ(Out("host_key_checking"), "True");
  EXPECT_THAT(Out("ssh_args"), Not(HasSubstr("=no")));
  EXPECT_THAT(Out("ssh_args"), HasSubstr("StrictHostKeyChecking=yes"));
}

TEST_F(DeployTest, FailureNamesExitStatusOnly) {
  ScopedEnv exitCode("FAKE_EXIT", std::string("2"));
  Error err = Deploy();
  ASSERT_FALSE(err.IsNil());
  EXPECT_EQ(err.Message(), "ansible-playbook failed with exit status 2 (one or more hosts failed)");
  // The script did record a variables path, and the file is gone anyway after the failure.
  EXPECT_FALSE(VarsPath().empty());
  EXPECT_FALSE(fs::exists(VarsPath()));
  // The inventory and playbook stay for a look after the failure.
  std::vector<std::string> folders = EngineFolders(tmp);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(fs::exists(folders[0] + "/inventory.ini"));
  EXPECT_TRUE(fs::exists(folders[0] + "/playbook_deploy.yml"));
}

TEST_F(DeployTest, MissingProgram) {
  // PATH holds no ansible-playbook, so the program cannot start.
  ScopedEnv path("PATH", root / "empty");
  Error err = Deploy();
  ASSERT_FALSE(err.IsNil());
  EXPECT_EQ(err.Message(), "failed to start ansible-playbook: no such file or directory");
  std::vector<std::string> folders = EngineFolders(tmp);
  ASSERT_EQ(folders.size(), 1u);
  // The folder is made, but the variables file is removed, or never left, when the start fails.
  EXPECT_FALSE(fs::exists(folders[0] + "/extra_vars.json"));
}

// Output lines reach the console while the program still runs: the stand-in waits for
// its first line to be shown before it prints the second.
TEST_F(DeployTest, OutputIsShownAsItComes) {
  // sync runs on each flush. When "first line" has been shown, the go file is written, and only
  // then does the script print its second line; otherwise it gives up after about ten seconds with
  // status 3.
  struct NotifyingBuf : std::stringbuf {
    std::function<void(const std::string&)> onFlush;
    int sync() override {
      onFlush(str());
      return 0;
    }
  } buf;
  const std::string go = out + "/go";
  buf.onFlush = [&](const std::string& shown) {
    if (shown.find("first line\n") != std::string::npos) testsupport::WriteFile(go, "", fs::perms(0644));
  };
  std::ostream stream(&buf);
  console::ScopedStreams s(nullptr, &stream);
  ScopedEnv mode("FAKE_MODE", std::string("stream"));
  Error err = Deploy();
  ASSERT_TRUE(err.IsNil()) << err.Message();
  EXPECT_EQ(buf.str(), "first line\nsecond line\n");
}

// An interrupt from the terminal reaches the program (same process group); this process
// outlives it and still removes the variables file.
TEST_F(DeployTest, InterruptLeavesCleanup) {
  ScopedEnv mode("FAKE_MODE", std::string("interrupt"));
  Error err = Deploy();
  ASSERT_FALSE(err.IsNil());
  // The script sends SIGINT to this process, then prints and exits 99. Exit 99 after that
  // interrupt is reported as an interruption by the user.
  EXPECT_EQ(err.Message(), "ansible-playbook failed with exit status 99 (interrupted by the user)");
  // "still here" shows that this process survived the interrupt and went on reading the program's
  // output.
  EXPECT_EQ(console.str(), "still here\n");
  EXPECT_FALSE(fs::exists(VarsPath()));
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  // Whatever handling was set for SIGINT during the run must not be left in place afterwards.
  EXPECT_NE(now.sa_handler, SIG_IGN) << "interrupt handling not restored";
}

TEST_F(DeployTest, TerminationIsPassedOn) {
  ScopedEnv mode("FAKE_MODE", std::string("terminate"));
  Error err = Deploy();
  ASSERT_FALSE(err.IsNil());
  // The script sends SIGTERM to this process and then becomes a long sleep; the run must report
  // signal 15, not wait 20 seconds.
  EXPECT_EQ(err.Message(), "ansible-playbook was ended by signal 15");
  EXPECT_FALSE(fs::exists(VarsPath()));
}

// A process the program leaves behind with its output (as an ssh connection master
// does) does not hold the run up.
TEST_F(DeployTest, LeftoverProcessDoesNotHoldTheRun) {
  ScopedEnv mode("FAKE_MODE", std::string("background"));
  auto start = std::chrono::steady_clock::now();
  Error err = Deploy();
  auto took = std::chrono::steady_clock::now() - start;
  std::string bgPid = Out("bg_pid");
  // The leftover sleep is killed here, before any assertion can return early.
  if (!bgPid.empty()) ::kill(std::stoi(bgPid), SIGKILL);
  ASSERT_TRUE(err.IsNil()) << err.Message();
  // The background sleep keeps the output open for 30 seconds, so finishing under 20 shows the run
  // did not wait for it.
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(console.str(), "left a process behind\n");
}

TEST_F(DeployTest, RefusalsComeBeforeAnythingRuns) {
  struct Case {
    const char* name;
    std::vector<lib::ContainerHost> hosts;
    lib::Vantor vantor;
    std::string message;
  };
  lib::Vantor badPassword = TestVantor();
  // A password with a line break must be refused before anything is written.
  badPassword.BasicAuth.Password = "line1\nline2";
  const Case cases[] = {
      {"hostile user", {Host("10.0.0.1", "u\nansible_connection=local")}, TestVantor(), "invalid ssh user"},
      {"password with line break", hosts, badPassword,
       "the Vantor password cannot be handed to the container: it holds a line break or a NUL character"},
  };
  for (const Case& c : cases) {
    Error err = DeployAnsible(c.hosts, "/images/ferrow.tar.gz", "ferrow:1", 2, c.vantor);
    ASSERT_FALSE(err.IsNil()) << c.name;
    EXPECT_THAT(err.Message(), HasSubstr(c.message)) << c.name;
    // The error text must not echo the password past its line break.
    EXPECT_THAT(err.Message(), Not(HasSubstr("line2"))) << c.name;
  }
  // No engine folder was made and the script never ran, so every refusal happens before any file
  // or process exists.
  EXPECT_TRUE(EngineFolders(tmp).empty());
  EXPECT_FALSE(fs::exists(out + "/args"));
}

}  // namespace
}  // namespace quarn::ansible
