// The product hand-overs, host scripts and readiness checks with fake clients.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/dovrel/handover.h"
#include "cmd/dovrel/readiness.h"
#include "cmd/family/common.h"
#include "cmd/orvalt/handover.h"
#include "cmd/orvalt/readiness.h"
#include "cmd/pelmar/handover.h"
#include "cmd/pelmar/readiness.h"
#include "cmd/sarnex/handover.h"
#include "cmd/sarnex/readiness.h"
#include "cmd/support.h"
#include "cmd/teardownSupport.h"
#include "common/console.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/fakeClient.h"
#include "support/runCommand.h"

namespace quarn::cmd {
namespace {

namespace fs = std::filesystem;
using Level = logging::Level;
using testsupport::ReadFile;
using testsupport::TestHost;

// Shared failure that the fake scripts return to make a command look like it exited with status 1;
// several expected messages below end in exactly this text.
const Error kExit1 = NewError("failed to execute command: exit status 1");

// Resolves against this source file's path: the parent of tests/cmd/family is tests/cmd, so
// fixtures are read from tests/cmd/fixtures/<name>, which depends on __FILE__ still being a valid
// path when the test runs.
std::string fixture(const std::string& name) {
  return ReadFile((fs::path(__FILE__).parent_path().parent_path() / "fixtures" / name).string());
}

// InputConfigAndPropertiesLayouts compares the JSON built from these values byte for byte with
// input-config.json, so changing any field here needs that fixture changed too.
lib::Vantor pelmarVantor() {
  lib::Vantor v;
  v.Url = "https://vantor.example.com";
  v.Username = "vadmin";
  v.Password = "cGFzcz0x";  // the deploy command hands it over in base64
  v.TavrelGUID = "9f8e-7d";
  v.ApiPort = "443";
  return v;
}

// The password holds an '=' and a space, and config.properties is compared byte for byte, so the
// fixture pins how such characters are written.
lib::Vantor dovrelVantor() {
  lib::Vantor v;
  v.Url = "https://vantor.example.com";
  v.Username = "vadmin";
  v.Password = "p=ss word";
  v.ApiUUID = "5d1c-77";
  v.DovrelEndpointAddress = "https://dovrel.example.com";
  return v;
}

class HandoverTest : public ::testing::Test {
 protected:
  // CurrentDeployState returns global state; resetting all four keeps a flag set by one test, such
  // as pelmar's `yes` in PelmarExecuteModeAsksThenRunsUnderSudo, from leaking into the next.
  void SetUp() override {
    constants::SetInstallDirForTest(dir.path());
    pelmar::CurrentDeployState() = {};
    dovrel::CurrentDeployState() = {};
    sarnex::CurrentDeployState() = {};
    orvalt::CurrentDeployState() = {};
  }
  // Clears the override so later code does not resolve paths inside the temporary folder that is
  // about to be deleted.
  void TearDown() override { constants::SetInstallDirForTest(""); }

  // Returns the first recorded ScpCopy whose remote path (arg2) equals `remote`, or an empty
  // FakeCall when there is none, so assertions on it fail rather than crash.
  lib::FakeCall scpTo(const std::string& remote) const {
    for (const lib::FakeCall& c : script->Calls()) {
      if (c.op == "ScpCopy" && c.arg2 == remote) return c;
    }
    return {};
  }
  // Exact whole-string match against the recorded commands; a prefix or substring does not count.
  bool ran(const std::string& cmd) const {
    for (const std::string& c : script->Commands()) {
      if (c == cmd) return true;
    }
    return false;
  }
  // Whether the staging files were all removed from InstallDir.
  bool noStagingLeft() const {
    // Only existence is checked, so even an empty leftover folder fails the check.
    return !fs::exists(dir.Join(".shared")) && !fs::exists(dir.Join(".input_config"));
  }

  testsupport::TempDir dir;
  std::shared_ptr<lib::FakeClientScript> script = std::make_shared<lib::FakeClientScript>();
  // Built from `script`, so it must stay declared after it; later reassignments of `script` do not
  // change the script this client records into.
  lib::FakeClient client{TestHost("10.0.0.1"), script};
  std::istringstream in;
  std::ostringstream out;
  // Declared after `in` and `out` so both exist when it is built, and destroyed before them, which
  // restores the console first.
  console::ScopedStreams streams{&in, &out};
  // Records log entries so tests can query them by logger name ("main", "file"), level and exact
  // text.
  logging::testing::CaptureScope logs;
};

// ---- Configuration file layouts ---------------------------------------------------------

TEST_F(HandoverTest, InputConfigAndPropertiesLayouts) {
  Result<std::string> json = pelmar::InputConfigJSON("Q0VSVAo=", pelmarVantor());
  ASSERT_TRUE(json.ok()) << json.error().Message();
  EXPECT_EQ(*json, fixture("input-config.json"));

  // Without CA files the key is left out; the proxy keys are always there.
  Result<std::string> bare = pelmar::InputConfigJSON("", pelmarVantor());
  // Plain text searches; the proxy check depends on the exact `"key": false` spacing.
  EXPECT_EQ(bare->find("trustedCerts"), std::string::npos);
  EXPECT_NE(bare->find("\"outboundProxyEnabled\": false"), std::string::npos);

  // Byte-for-byte comparison with the properties fixture built from dovrelVantor.
  Result<std::string> props = dovrel::ConfigProperties(dovrelVantor());
  ASSERT_TRUE(props.ok());
  EXPECT_EQ(*props, fixture("config.properties"));
}

TEST_F(HandoverTest, LineBreaksRefusedNamingTheKeyOnly) {
  // Pairs a pointer to one Vantor field with the key name the error must mention and which
  // product's builder to call.
  struct Case {
    std::string lib::Vantor::*field;
    const char* key;
    bool pelmar;
  };
  // Each case puts a newline into one field; the error must name the key and must not contain the
  // "s3cr" start of the value.
  for (const Case& c :
       {Case{&lib::Vantor::Password, "apiServerPassword", true},
        Case{&lib::Vantor::Url, "apiServerUrl", true}, Case{&lib::Vantor::Password, "password", false},
        Case{&lib::Vantor::DovrelEndpointAddress, "tolvar_hostname", false}}) {
    lib::Vantor v = c.pelmar ? pelmarVantor() : dovrelVantor();
    v.*c.field = "s3cr\nt-value";
    // Calls error() directly, since every case is expected to fail.
    Error err = c.pelmar ? pelmar::InputConfigJSON("", v).error() : dovrel::ConfigProperties(v).error();
    ASSERT_FALSE(err.IsNil()) << c.key;
    EXPECT_NE(err.Message().find(c.key), std::string::npos) << err.Message();
    EXPECT_EQ(err.Message().find("s3cr"), std::string::npos) << err.Message();
  }
  // Nothing reaches the host and no staging file is left.
  lib::Vantor v = dovrelVantor();
  // A carriage return is refused as well as a newline.
  v.Password = "a\rb";
  lib::ContainerHost host = TestHost("10.0.0.1");
  host.Permissions.System.NoSudo = true;
  lib::FakeClient c{host, script};
  // The refusal must come before any remote step: no ScpCopy is recorded and no staging file
  // remains locally.
  EXPECT_FALSE(dovrel::SendSharedInfoToRemote(c, v, host).IsNil());
  for (const lib::FakeCall& call : script->Calls()) EXPECT_NE(call.op, "ScpCopy");
  EXPECT_TRUE(noStagingLeft());
}

// Wrapped errors read "context: cause", never with a format verb left in the text.
TEST_F(HandoverTest, WrappedErrorsNameTheirCauseOnce) {
  lib::Vantor v = pelmarVantor();
  // The expected message has exactly one "failed to create input config JSON: " prefix before the
  // cause.
  v.Username = "qb\nadmin";
  EXPECT_EQ(
      pelmar::SendSharedInfoToRemote(client, "", v, TestHost("10.0.0.1")).Message(),
      "failed to create input config JSON: the value for apiServerUsername in input-config.json holds a "
      "line break, which is not allowed");

  script->On("mkdir -m 0700 /tmp/script", "", kExit1);
  script->On("test -d", "", kExit1);
  script->On("id -gn", "", kExit1);
  // The chain reads context, then the folder check, then the kExit1 text exactly once at the end.
  EXPECT_EQ(pelmar::ManageSetupScript(client, "443", false, TestHost("10.0.0.1")).Message(),
            "failed to create /tmp/script directory: /tmp/script exists and is not a folder of the SSH user: "
            "failed to execute command: exit status 1");
  // With System.NoSudo, the failing test -d yields the shared-folder message with ". Cannot copy
  // the input config file" after the cause.
  lib::ContainerHost noScript = TestHost("10.0.0.1");
  noScript.Permissions.System.NoSudo = true;
  EXPECT_EQ(
      dovrel::SendSharedInfoToRemote(client, dovrelVantor(), noScript).Message(),
      "failed to check if shared folder exists in remote host (10.0.0.1): failed to execute command: exit "
      "status 1. Cannot copy the input config file");
  // With a PFX file present, the call fails at the primary-group lookup, because id -gn was
  // scripted above to exit 1.
  const std::string pfx = dir.Write("api.pfx", "PFX");
  const Error group = sarnex::SendSharedInfoToRemote(client, "https://pac.example.com/p.pac", pfx,
                                                     lib::Vantor(), TestHost("10.0.0.1"));
  ASSERT_FALSE(group.IsNil());
  // rfind(prefix, 0) == 0 is a starts-with check; the second check rejects a "%w" verb left
  // literally in the text.
  EXPECT_EQ(group.Message().rfind("failed to fetch primary group for user ", 0), 0u) << group.Message();
  EXPECT_EQ(group.Message().find("%w"), std::string::npos) << group.Message();
}

// ---- Hand-overs ---------------------------------------------------------------------------

TEST_F(HandoverTest, PelmarInputFileStagedInTheSharedFolder) {
  // Answers the remote file-existence check so the hand-over proceeds.
  script->On("test -f", "File exists");
  ASSERT_TRUE(pelmar::SendSharedInfoToRemote(client, "", pelmarVantor(), TestHost("10.0.0.1")).IsNil());
  // The file is staged in the host's quarn tmp folder with owner-only mode, then copied with sudo
  // into the launcher folder, given to usrpelmar:users and set to 0640.
  const lib::FakeCall scp = scpTo("/srv/base/var/lib/quarn/tmp/input-config.json");
  EXPECT_EQ(scp.mode, 0600u);
  const std::string target = "/srv/base/var/lib/quarn/pelmar/launcher/input-config.json";
  EXPECT_TRUE(ran("sudo cp /srv/base/var/lib/quarn/tmp/input-config.json " + target));
  EXPECT_TRUE(ran("sudo chown usrpelmar:users " + target));
  EXPECT_TRUE(ran("sudo chmod 0640 " + target));
  // No command may touch a path starting with /tmp/ (the leading space anchors the match to an
  // argument).
  for (const std::string& c : script->Commands()) EXPECT_EQ(c.find(" /tmp/"), std::string::npos) << c;
  // The host copy is removed after the copy into place, also when that copy fails.
  auto removed = [&] {
    for (const std::string& c : script->Commands()) {
      if (c.find("rm") != std::string::npos && c.find("quarn/tmp/input-config.json") != std::string::npos)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(removed());
  EXPECT_TRUE(noStagingLeft());

  // A second run where sudo cp fails: the host staging copy must still be removed, and the call
  // must return an error.
  auto failing = std::make_shared<lib::FakeClientScript>();
  failing->On("sudo cp", "cp: cannot create", kExit1);
  failing->On("test -f", "File exists");
  script = failing;
  lib::FakeClient c2{TestHost("10.0.0.1"), failing};
  EXPECT_FALSE(pelmar::SendSharedInfoToRemote(c2, "", pelmarVantor(), TestHost("10.0.0.1")).IsNil());
  EXPECT_TRUE(removed());
  EXPECT_TRUE(noStagingLeft());
}

TEST_F(HandoverTest, DovrelPropertiesAndVolume) {
  lib::ContainerHost host = TestHost("10.0.0.1");
  // With FileOperations.NoSudo, cp and chmod run without sudo and no chown to dovrel-user is
  // issued.
  host.Permissions.FileOperations.NoSudo = true;  // no set-up script, copies as the user
  lib::FakeClient c{host, script};
  script->On("test -d", "Dir exists");
  ASSERT_TRUE(dovrel::SendSharedInfoToRemote(c, dovrelVantor(), host).IsNil());
  EXPECT_EQ(scpTo("/srv/base/var/lib/quarn/tmp/config.properties").mode, 0600u);
  const std::string target = "/srv/base/var/lib/quarn/dovrel/config.properties";
  EXPECT_TRUE(ran("cp /srv/base/var/lib/quarn/tmp/config.properties " + target));
  EXPECT_TRUE(ran("chmod 0640 " + target));
  for (const std::string& cmd : script->Commands())
    EXPECT_EQ(cmd.find("chown dovrel-user"), std::string::npos);
  EXPECT_TRUE(noStagingLeft());

  // The volume: created when missing, kept when there; the inspect discards its output.
  script->On("volume inspect", "", kExit1, 1);
  ASSERT_TRUE(dovrel::CreateDovrelSecretVolume(client, TestHost("10.0.0.1")).IsNil());
  ASSERT_TRUE(dovrel::CreateDovrelSecretVolume(client, TestHost("10.0.0.1")).IsNil());
  std::vector<std::string> volumeCmds;
  for (const std::string& cmd : script->Commands()) {
    if (cmd.find("volume") != std::string::npos) volumeCmds.push_back(cmd);
  }
  // Each inspect sends its output to /dev/null; only its exit status is used.
  EXPECT_EQ(volumeCmds, (std::vector<std::string>{
                            "sudo docker volume inspect secure-creds >/dev/null 2>&1",
                            "sudo docker volume create secure-creds",
                            "sudo docker volume inspect secure-creds >/dev/null 2>&1",
                        }));
  // A failed create returns an error and logs the host and the command's output at Error level on
  // "main".
  script->On("volume create", "Error: disk full", kExit1);
  script->On("volume inspect", "", kExit1);
  EXPECT_FALSE(dovrel::CreateDovrelSecretVolume(client, TestHost("10.0.0.1")).IsNil());
  EXPECT_TRUE(logs.Has("main", Level::Error,
                       "Failed to create Dovrel secret volume on host 10.0.0.1: Error: disk full"));
}

TEST_F(HandoverTest, OrvaltRemoteWalkMakesFoldersFirstAndSkipsLinks) {
  // Builds two top-level files, a nested rules/extra tree and a link pointing outside the folder.
  fs::create_directories(dir.Join("orvalt-config/rules/extra"));
  dir.Write("orvalt-config/policies.json", "{}");
  dir.Write("orvalt-config/b.conf", "b");
  dir.Write("orvalt-config/rules/r1.json", "r");
  dir.Write("orvalt-config/rules/extra/x.json", "x");
  fs::create_symlink("/etc/passwd", dir.Join("orvalt-config/link.json"));
  // Modes travel with the files and folders: a secret stays owner-only.
  fs::permissions(dir.Join("orvalt-config/b.conf"), fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir.Join("orvalt-config/rules/extra"), fs::perms::owner_all);
  for (const char* f : {"policies.json", "rules/r1.json", "rules/extra/x.json"})
    fs::permissions(dir.Join(std::string("orvalt-config/") + f), static_cast<fs::perms>(0644));
  fs::permissions(dir.Join("orvalt-config/rules"), static_cast<fs::perms>(0755));
  ASSERT_TRUE(orvalt::ValidatePoliciesJson().IsNil());
  ASSERT_TRUE(orvalt::SendSharedInfoToRemote(client, TestHost("10.0.0.1")).IsNil());

  const std::string root = "/srv/base/var/lib/quarn/orvalt-config";
  std::vector<std::string> steps;
  // Reduces the recorded calls to a trace of scp (remote path without root, octal mode), mkdir and
  // rm steps; the mkdir text keeps its "&& chmod" tail.
  for (const lib::FakeCall& c : script->Calls()) {
    if (c.op == "ScpCopy") {
      char mode[8];
      // %04o prints the mode as four octal digits, e.g. 0600 becomes "0600"; 8 bytes leave room
      // for the terminator.
      std::snprintf(mode, sizeof mode, "%04o", c.mode);
      steps.push_back("scp " + c.arg2.substr(root.size()) + " " + mode);
    }
    if (c.op == "ExecCmd" && c.arg.rfind("mkdir -p " + root + "/", 0) == 0)
      steps.push_back("mkdir " + c.arg.substr(("mkdir -p " + root).size()));
    if (c.op == "ExecCmd" && c.arg.rfind("rm -f " + root + "/", 0) == 0)
      steps.push_back("rm " + c.arg.substr(("rm -f " + root).size()));
  }
  // Within each folder, entries are handled in name order; each file is removed with rm -f and
  // then copied; each subfolder is created with its mode before anything inside it; the link never
  // appears.
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "rm /b.conf",
                       "scp /b.conf 0600",
                       "rm /policies.json",
                       "scp /policies.json 0644",
                       "mkdir /rules && chmod 0755 " + root + "/rules",
                       "mkdir /rules/extra && chmod 0700 " + root + "/rules/extra",
                       "rm /rules/extra/x.json",
                       "scp /rules/extra/x.json 0644",
                       "rm /rules/r1.json",
                       "scp /rules/r1.json 0644",
                   }));
  // The skipped link is reported at Warn level with its local path.
  EXPECT_TRUE(logs.Has(
      "main", Level::Warn,
      "Skipping link " + dir.Join("orvalt-config/link.json") + ": links are not copied to the host"));

  // A local host copies the folder's contents into the host copy, even when it exists.
  lib::ContainerHost local = TestHost("127.0.0.1");
  local.IsLocalHost = true;
  lib::FakeClient lc{local, script};
  ASSERT_TRUE(orvalt::SendSharedInfoToRemote(lc, local).IsNil());
  EXPECT_TRUE(ran("sudo mkdir -p " + root + " && sudo cp -r --preserve=mode " + dir.Join("orvalt-config") +
                  "/. " + root + "/"));

  fs::remove(dir.Join("orvalt-config/policies.json"));
  // Without policies.json, validation fails with this exact message.
  EXPECT_EQ(orvalt::ValidatePoliciesJson().Message(), "policies.json file not found");
}

TEST_F(HandoverTest, SarnexSecretsCopiedOwnerOnlyAndPacUrlNotCopied) {
  // A local PAC file is copied to proxy.pac with the local path as source; a PAC URL (second run)
  // causes no such copy.
  const std::string pfx = dir.Write("api.pfx", "PFX");
  const std::string pac = dir.Write("proxy.pac", "function FindProxyForURL(){}");
  lib::Vantor v;
  v.BasicAuth.Password = "pfx pass ";
  script->On("id -gn", "admin\n");
  ASSERT_TRUE(sarnex::SendSharedInfoToRemote(client, pac, pfx, v, TestHost("10.0.0.1")).IsNil());
  // The config and the PFX (stored remotely as api.p12) are both copied with mode 0600.
  EXPECT_EQ(scpTo("/srv/base/var/lib/quarn/quarn.conf").mode, 0600u);
  EXPECT_EQ(scpTo("/srv/base/var/lib/quarn/api.p12").mode, 0600u);
  EXPECT_EQ(scpTo("/srv/base/var/lib/quarn/proxy.pac").arg, pac);
  EXPECT_TRUE(noStagingLeft());

  // A fresh script, so only the second run's calls are checked.
  auto second = std::make_shared<lib::FakeClientScript>();
  second->On("id -gn", "admin\n");
  lib::FakeClient c2{TestHost("10.0.0.1"), second};
  ASSERT_TRUE(
      sarnex::SendSharedInfoToRemote(c2, "https://pac.example.com/p.pac", pfx, v, TestHost("10.0.0.1"))
          .IsNil());
  for (const lib::FakeCall& c : second->Calls()) EXPECT_NE(c.arg2, "/srv/base/var/lib/quarn/proxy.pac");
}

// ---- Set-up scripts -------------------------------------------------------------------------

TEST_F(HandoverTest, FilledScriptsReadTheirValuesLiterally) {
  // The base path holds quotes, a command substitution, backticks and a backslash, and the user
  // name holds $USER and a double quote; bash must print both unchanged.
  const std::string base = "/w/it's \"$(touch /tmp/pwn)\" `x` \\n/var/lib/quarn/pelmar";
  const std::string user = "ad$USER\"min";
  std::string filled = pelmar::FillSetupScript(base, user, "9443");
  // The lines up to the checks, followed by a print of the three values.
  std::string head = filled.substr(0, filled.find("case \"$API_PORT\""));
  head += "printf '%s\\n' \"$BASE_DIR\" \"$SSH_USER\" \"$API_PORT\"\n";
  const std::string path = dir.Write("head.sh", head);
  int status = 0;
  EXPECT_EQ(quarn::testsupport::RunTestCommand("bash " + path, &status), base + "\n" + user + "\n9443\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(filled.find("PLACEHOLDER"), std::string::npos);

  // For dovrel, WORKING_DIR is the base with /var/lib/quarn/dovrel removed: "/srv/a b".
  std::string dov = dovrel::FillSetupScript("/srv/a b/var/lib/quarn/dovrel", user);
  head = dov.substr(0, dov.find("SSH_GROUP="));
  // Keeps only the text from the argument-count check onward.
  head = head.substr(head.find("if [ \"$#\""));
  head += "printf '%s\\n' \"$BASE_DIR\" \"$SSH_USER\" \"$WORKING_DIR\"\n";
  EXPECT_EQ(quarn::testsupport::RunTestCommand("bash " + dir.Write("d.sh", head)),
            "/srv/a b/var/lib/quarn/dovrel\n" + user + "\n/srv/a b\n");
}

TEST_F(HandoverTest, ShippedScriptsPassShellcheck) {
  int status = 0;
  // Tests for shellcheck on PATH; without it the test is skipped, not failed.
  quarn::testsupport::RunTestCommand("command -v shellcheck >/dev/null 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "shellcheck is not installed";
  for (const char* name : {constants::PelmarSetupScriptName, constants::DovrelSetupScriptName}) {
    const std::string& text = product::HostSetupScript(name);
    ASSERT_FALSE(text.empty()) << name;
    // Each embedded script must start with the bash shebang.
    EXPECT_EQ(text.rfind("#!/bin/bash\n", 0), 0u) << name;
    const std::string path = dir.Write(name, text);
    std::string report = quarn::testsupport::RunTestCommand("shellcheck " + path + " 2>&1", &status);
    EXPECT_EQ(status, 0) << report;
  }
  // An unknown script name yields an empty string.
  EXPECT_EQ(product::HostSetupScript("other.sh"), "");
}

TEST_F(HandoverTest, PelmarExecuteModeAsksThenRunsUnderSudo) {
  // "maybe" is rejected and the prompt is repeated; "Yes" is then accepted, as the two prompts in
  // `out` show.
  in.str("maybe\nYes\n");
  ASSERT_TRUE(pelmar::ManageSetupScript(client, "443", true, TestHost("10.0.0.1")).IsNil());
  const std::string target = "/srv/base/var/lib/quarn/tmp/custom_script.sh";
  // In execute mode the script is staged at 0700 and run through ExecScript.
  EXPECT_EQ(scpTo(target).mode, 0700u);
  EXPECT_EQ(out.str(),
            "Continue deployment (y/N): Please enter 'y' for yes or 'n' for no.\n"
            "Continue deployment (y/N): \n");
  bool executed = false;
  for (const lib::FakeCall& c : script->Calls()) executed |= c.op == "ExecScript" && c.arg == target;
  EXPECT_TRUE(executed);
  EXPECT_TRUE(noStagingLeft());

  // An empty answer cancels; --yes never asks.
  in.clear();
  // An empty answer takes the default of the (y/N) prompt and cancels.
  in.str("\n");
  EXPECT_EQ(pelmar::ManageSetupScript(client, "443", true, TestHost("10.0.0.1")).Message(),
            "deployment cancelled by user for host 10.0.0.1");
  // With yes set no prompt is printed, only a newline; SetUp resets the flag for other tests.
  pelmar::CurrentDeployState().yes = true;
  out.str("");
  EXPECT_TRUE(pelmar::ManageSetupScript(client, "443", true, TestHost("10.0.0.1")).IsNil());
  EXPECT_EQ(out.str(), "\n");
}

TEST_F(HandoverTest, PelmarPrepareModeUsesTheUsersOwnFolder) {
  // Prepare mode copies the script to PreparedScriptPath at 0700 and leaves a local copy in the
  // install folder at 0755.
  ASSERT_TRUE(pelmar::ManageSetupScript(client, "443", false, TestHost("10.0.0.1")).IsNil());
  EXPECT_EQ(scpTo(pelmar::PreparedScriptPath).mode, 0700u);
  struct stat st {};
  ASSERT_EQ(::stat(dir.Join(pelmar::PreparedScriptName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The first command creates /tmp/script at 0700 and exits 3 if it is a link, not a folder, or
  // not owned by the SSH user.
  EXPECT_EQ(script->Commands().front(),
            "mkdir -m 0700 /tmp/script 2>/dev/null; if [ -L /tmp/script ] || [ ! -d /tmp/script ] || [ ! -O "
            "/tmp/script ]; then exit 3; fi; chmod 0700 /tmp/script");

  // A folder that is not the user's own: nothing is copied there.
  auto other = std::make_shared<lib::FakeClientScript>();
  // Exit status 3 from that check must stop the call before any ScpCopy.
  other->On("mkdir -m 0700 /tmp/script", "", NewError("failed to execute command: exit status 3"));
  lib::FakeClient c2{TestHost("10.0.0.1"), other};
  Error err = pelmar::ManageSetupScript(c2, "443", false, TestHost("10.0.0.1"));
  EXPECT_NE(err.Message().find("failed to create /tmp/script directory"), std::string::npos);
  for (const lib::FakeCall& c : other->Calls()) EXPECT_NE(c.op, "ScpCopy");
}

// ---- Readiness ------------------------------------------------------------------------------

const char* kInspectUp = R"([{"State":{"Running":true,"ExitCode":0},"RestartCount":0}])";
const char* kPelmarDoc = R"({"serverStats":[{"mailServerConnectivity":{"serverReachable":false}}]})";

TEST_F(HandoverTest, ReadinessPollsOnTheClock) {
  // The tests compare Elapsed exactly with the interval and the timeout.
  testsupport::OwnerThreadClock clock;
  ScopedClock scoped{&clock};
  using std::chrono::milliseconds;

  // Up at the first tick: one interval after the start, one "up" entry.
  script->On("inspect", kInspectUp);
  script->On("api/diagnostic", kPelmarDoc);
  // Timeout 180 ms, interval 5 ms: up at the first tick, so 5 ms have elapsed.
  ASSERT_TRUE(
      pelmar::PollDeploymentStatus(milliseconds(180), milliseconds(5), client, TestHost("10.0.0.1")).IsNil());
  EXPECT_EQ(clock.Elapsed(), milliseconds(5));
  EXPECT_EQ(logs.Messages("main").size() > 0, true);
  EXPECT_TRUE(logs.Has("main", Level::Debug, "Deployment is up!"));

  // Never answering: the deadline, nothing logged for the failed readings.
  auto never = std::make_shared<lib::FakeClientScript>();
  never->On("inspect", kInspectUp);
  // dovrel's health command always fails, so the poll runs until the 180 ms deadline; the message
  // still says 3 minutes.
  never->On("hxhealth", "", NewError("failed to execute command: exit status 7"));
  lib::FakeClient c2{TestHost("10.0.0.1"), never};
  logs.Clear();
  const auto before = clock.Elapsed();
  Error err = dovrel::PollDeploymentStatus(milliseconds(180), milliseconds(5), c2, TestHost("10.0.0.1"));
  EXPECT_EQ(err.Message(), "deployment not up within max timeout of 3 minutes");
  EXPECT_EQ(clock.Elapsed() - before, milliseconds(180));
  // Failed readings log no "retrying" line at Debug on the "file" logger.
  EXPECT_FALSE(logs.Has("file", Level::Debug, "Deployment not ready, retrying..."));

  // A restarted container fails at once, whatever its status says.
  auto restarted = std::make_shared<lib::FakeClientScript>();
  // RestartCount 1 fails at once even though the health status is RUNNING.
  restarted->On("inspect", R"([{"State":{"Running":true,"ExitCode":0},"RestartCount":1}])");
  restarted->On("api/health", R"({"processStatus":"RUNNING"})");
  lib::FakeClient c3{TestHost("10.0.0.1"), restarted};
  err = orvalt::PollDeploymentStatus(milliseconds(180), milliseconds(5), c3, TestHost("10.0.0.1"));
  EXPECT_EQ(err.Message(), "error occurred during deployment: Orvalt container exited or was restarting");

  // Orvalt not yet running: its not-ready line on every tick.
  auto starting = std::make_shared<lib::FakeClientScript>();
  starting->On("inspect", kInspectUp);
  starting->On("api/health", R"({"processStatus":"STARTING"})");
  lib::FakeClient c4{TestHost("10.0.0.1"), starting};
  logs.Clear();
  // Timeout 20 ms with interval 5 ms gives 20 / 5 = 4 ticks, each logging the not-ready line,
  // hence the count of 4.
  err = orvalt::PollDeploymentStatus(milliseconds(20), milliseconds(5), c4, TestHost("10.0.0.1"));
  EXPECT_EQ(err.Message(), "deployment not up within max timeout of 3 minutes");
  int notReady = 0;
  for (const std::string& m : logs.Messages("main"))
    notReady += m == "Deployment not ready, retrying check to know status of deployment...";
  EXPECT_EQ(notReady, 4);
}

TEST_F(HandoverTest, SarnexInstallationMarker) {
  // First check: the FAILED marker is absent (exit 1), so done is true. Second check: the marker
  // is present, so done is false. The check runs inside the container named by the second
  // argument.
  script->On("test -f /opt/morvane/ferrow/sarnex/FAILED", "", kExit1, 1);
  EXPECT_TRUE(sarnex::CheckSarnexInstallationStatus(client, "sarnex", TestHost("10.0.0.1")).done);
  EXPECT_FALSE(sarnex::CheckSarnexInstallationStatus(client, "sarnex", TestHost("10.0.0.1")).done);
  EXPECT_EQ(script->Commands().front(), "sudo docker exec sarnex test -f /opt/morvane/ferrow/sarnex/FAILED");
}

}  // namespace
}  // namespace quarn::cmd
