// The product deploy pieces that need no host: which image names are archives, the
// manifest check of opt_param, and the checks a host's road makes before it connects
// (a running container is never removed for a mistake in the manifest).
#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmd/dovrel/dovrel.h"
#include "cmd/family/deploy.h"
#include "cmd/family/group.h"
#include "cmd/family/startLine.h"
#include "cmd/orvalt/orvalt.h"
#include "cmd/pelmar/pelmar.h"
#include "cmd/productManifests.h"
#include "cmd/sarnex/sarnex.h"
#include "cmd/support.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "manifest/dovrel/manifest.h"
#include "manifest/orvalt/manifest.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/fakeClient.h"

namespace quarn::cmd {
namespace {

// The suffix ".tar.gz" is matched case-sensitively and must include its leading dot. ".tar.gz"
// alone counts, "tar.gz" and "a.TAR.GZ" do not, and a registry reference is never an archive.
TEST(ProductDeployTest, ArchiveNamesBySuffix) {
  struct Case {
    std::string name;
    bool archive;
  };
  for (const Case& c : std::vector<Case>{{"pelmar.tar.gz", true},
                                         {".tar.gz", true},
                                         {"a.TAR.GZ", false},
                                         {"tar.gz", false},
                                         {"reg.example:5000/pelmar:1.0", false},
                                         {"/images/x.tar.gz", true}}) {
    EXPECT_EQ(IsImageArchiveName(c.name), c.archive) << c.name;
  }
}

// For each product, a manifest built from the test text must load with one host. The same text
// with an `opt_param` line added must be refused. `p` builds the text and `d` loads it; both name
// the same record.
TEST(ProductDeployTest, OptParamIsOnlyDockerOptions) {
  testsupport::TempDir dir;
  const std::string key = dir.Write("key", "k");
  struct Case {
    const product::Product* p;
    const product::Product& d;
  };
  for (const Case& c : std::vector<Case>{{&pelmar::Record(), pelmar::Record()},
                                         {&dovrel::Record(), dovrel::Record()},
                                         {&orvalt::Record(), orvalt::Record()},
                                         {&sarnex::Record(), sarnex::Record()}}) {
    SCOPED_TRACE(c.p->key);
    testsupport::ProductManifestCase manifestCase;
    manifestCase.addresses = {"10.0.0.1"};
    manifestCase.keyPath = key;
    const std::string text = testsupport::ProductManifestText(*c.p, manifestCase);
    const std::string good = dir.Write("good.yml", text + "");
    Result<ProductDeployManifest> ok = LoadProductDeployManifest(c.d, good);
    ASSERT_TRUE(ok.ok()) << ok.error().Message();
    EXPECT_EQ(ok->hosts.size(), 1u);

    // opt_param goes right after image_name in the product's section.
    std::string bad = text;
    // The insertion point is the start of the line that follows the first "image_name:" line, so
    // the new key lands in the same section.
    const size_t at = bad.find("\n", bad.find("image_name:")) + 1;
    // The value mixes a docker option with a shell command after ";". Loading must fail with the
    // refusal message, not accept part of it.
    bad.insert(at, "  opt_param: -e A=1; touch /tmp/x\n");
    Result<ProductDeployManifest> refused = LoadProductDeployManifest(c.d, dir.Write("bad.yml", bad));
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().Message().find("the opt_param field is refused"), std::string::npos);
  }
}

// Blank Sarnex ids and unreadable CA files fail the host before it is connected.
TEST(ProductDeployTest, ManifestMistakesFailBeforeTheHostIsTouched) {
  testsupport::TempDir dir;
  testsupport::ProductManifestCase manifestCase;
  manifestCase.addresses = {"10.0.0.1"};
  manifestCase.keyPath = dir.Write("key", "k");
  Result<ProductDeployManifest> m = LoadProductDeployManifest(
      sarnex::Record(),
      dir.Write("sx.yml", testsupport::ProductManifestText(sarnex::Record(), manifestCase)));
  ASSERT_TRUE(m.ok()) << m.error().Message();
  auto script = std::make_shared<lib::FakeClientScript>();
  lib::ScopedClientFactory factory(lib::FakeClientFactory(script));
  logging::testing::CaptureScope logs;

  // Deploy state is kept per product outside the call. It is reset here and again at the end so
  // the CA list set below cannot leak into other tests.
  ProductDeployState(sarnex::Record()) = product::DeployState();
  lib::Vantor blank = m->vantor;
  // A whitespace-only `FerrowConfigId` and an empty `GroupId` both count as blank.
  blank.FerrowConfigId = "  ";
  blank.GroupId = "";
  Error err = DeployProductSSH(*m, m->hosts, m->imageName, m->imageName, blank);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), SarnexBlankIdsMessage);
  // The failure is also written to the audit log, naming the host.
  EXPECT_TRUE(logs.Has("audit", logging::Level::Error, "Deploy Sarnex command failed on 10.0.0.1"));

  // A CA list that names a file never written fails validation. `ConnectedHosts` staying empty
  // shows no connection was opened.
  ProductDeployState(sarnex::Record()).caCertFileList = {dir.Join("missing-ca.pem")};
  err = DeployProductSSH(*m, m->hosts, m->imageName, m->imageName, m->vantor);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("CA cert files validation failed"), std::string::npos);
  EXPECT_TRUE(script->ConnectedHosts().empty());
  ProductDeployState(sarnex::Record()) = product::DeployState();
}

// Values bound for the hand-over files, the set-up script and the start line, and
// what the host must offer the hand-over, are checked before a running container
// of the product's name is stopped or removed.
TEST(ProductDeployTest, NoContainerIsReplacedBeforeValuesAndHostAreChecked) {
  testsupport::TempDir dir;
  // Points the install dir at the temp dir, so the orvalt-config/policies.json written next is
  // found; it is cleared after the loop.
  constants::SetInstallDirForTest(dir.path());
  dir.Write("orvalt-config/policies.json", "{}");
  testsupport::ProductManifestCase manifestCase;
  manifestCase.addresses = {"10.0.0.1"};
  manifestCase.keyPath = dir.Write("key", "k");
  // A registry reference, not an archive name, so no archive hand-over applies.
  manifestCase.image = "registry.example:5000/product:1.0";
  logging::testing::CaptureScope logs;

  struct Case {
    const char* name;
    const product::Product* p;
    const product::Product& d;
    std::function<void(ProductDeployManifest&, lib::Vantor&)> change;
    // Each pair is a command substring and the output the script returns for it, always with an
    // exit status 1 error.
    std::vector<std::pair<std::string, std::string>> failing;  // command part, output
    std::string want;
  };
  // `none` keeps the loaded manifest as it is. `systemNoSudo` marks the first host's system
  // permissions as no-sudo, which the two Dovrel set-up cases use.
  auto none = [](ProductDeployManifest&, lib::Vantor&) {};
  auto systemNoSudo = [](ProductDeployManifest& m, lib::Vantor&) {
    m.hosts[0].Permissions.System.NoSudo = true;
  };
  const std::vector<Case> cases = {
      {"Pelmar admin user with a line break",
       &pelmar::Record(),
       pelmar::Record(),
       [](ProductDeployManifest&, lib::Vantor& v) { v.Username = "qb\nadmin"; },
       {},
       "failed to create input config JSON: the value for apiServerUsername in input-config.json holds a "
       "line "
       "break, which is not allowed"},
      {"Pelmar without an API port for its set-up script",
       &pelmar::Record(),
       pelmar::Record(),
       [](ProductDeployManifest&, lib::Vantor& v) { v.ApiPort = ""; },
       {},
       "invalid api_port \"\""},
      {"Dovrel api_uuid with a line break",
       &dovrel::Record(),
       dovrel::Record(),
       [](ProductDeployManifest&, lib::Vantor& v) { v.ApiUUID = "5d1c\n77"; },
       {},
       "the value for api_uuid in config.properties holds a line break, which is not allowed"},
      {"Sarnex token with a line break",
       &sarnex::Record(),
       sarnex::Record(),
       [](ProductDeployManifest&, lib::Vantor& v) { v.APIKey = "1a2b\r3c"; },
       {},
       "the api_token of the manifest holds a line break"},
      {"a log size the engine refuses",
       &dovrel::Record(),
       dovrel::Record(),
       [](ProductDeployManifest& m, lib::Vantor&) {
         // The chained assignment sets the parsed document's field and `m.logMaxSize` to the same
         // value, so both views of the manifest agree.
         std::any_cast<manifest::dovrel::Manifest&>(m.doc).DovrelContainer.ContainerLogging.MaxFileSize =
             m.logMaxSize = "10XB";
       },
       {},
       "invalid max_size \"10XB\""},
      {"no log files",
       &orvalt::Record(),
       orvalt::Record(),
       [](ProductDeployManifest& m, lib::Vantor&) {
         // The same two-sided write for the number of log files, here 0.
         std::any_cast<manifest::orvalt::Manifest&>(m.doc).OrvaltContainer.ContainerLogging.MaxNumFiles =
             m.logMaxFiles = "0";
       },
       {},
       "invalid max_num_files \"0\""},
      {"a user written as an unset variable",
       &orvalt::Record(),
       orvalt::Record(),
       [](ProductDeployManifest& m, lib::Vantor&) { m.hosts[0].SSHUser = ""; },
       {},
       "no SSH user is given for host 10.0.0.1"},
      {"a user without a group on the host",
       &pelmar::Record(),
       pelmar::Record(),
       none,
       {{"id -gn", "id: 'admin': no such user"}},
       "the user admin or its group is not known on host 10.0.0.1"},
      {"a working folder below a file",
       &pelmar::Record(),
       pelmar::Record(),
       none,
       {{"while [ ! -e", "/opt/base"}},
       "the working folder /opt/base of host 10.0.0.1 cannot be used: /opt/base is not a folder"},
      {"Dovrel set-up not run: no folder",
       &dovrel::Record(),
       dovrel::Record(),
       systemNoSudo,
       {{"test -d /opt/base/var/lib/quarn/dovrel", ""}},
       "the Dovrel setup script has not been run on host 10.0.0.1: the folder /opt/base/var/lib/quarn/dovrel "
       "is missing"},
      {"Dovrel set-up not run: no group",
       &dovrel::Record(),
       dovrel::Record(),
       systemNoSudo,
       {{"getent group dovrel-group", ""}},
       "the Dovrel setup script has not been run on host 10.0.0.1: the user dovrel-user or the group "
       "dovrel-group is missing"},
  };
  // For each case, the manifest is reloaded from text so an earlier case's changes cannot carry
  // over, and then the case's change is applied.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ProductDeployManifest> m = LoadProductDeployManifest(
        c.d, dir.Write("m.yml", testsupport::ProductManifestText(*c.p, manifestCase)));
    ASSERT_TRUE(m.ok()) << m.error().Message();
    lib::Vantor v = m->vantor;
    c.change(*m, v);
    ProductDeployState(c.d) = product::DeployState();
    // `yes` set in the deploy state keeps the run from waiting on a confirmation question.
    ProductDeployState(c.d).yes = true;
    auto script = std::make_shared<lib::FakeClientScript>();
    for (const auto& [part, output] : c.failing)
      script->On(part, output, NewError("failed to execute command: exit status 1"));
    lib::ScopedClientFactory factory(lib::FakeClientFactory(script));
    Error err = DeployProductSSH(*m, m->hosts, m->imageName, m->imageName, v);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find(c.want), std::string::npos) << err.Message();
    // However the deploy failed, no command it sent may stop or remove a container.
    for (const std::string& cmd : script->Commands()) {
      EXPECT_EQ(cmd.find("container stop"), std::string::npos) << cmd;
      EXPECT_EQ(cmd.find("container rm"), std::string::npos) << cmd;
    }
    ProductDeployState(c.d) = product::DeployState();
  }
  // Clears the install dir override so later tests use the default.
  constants::SetInstallDirForTest("");
}

}  // namespace
}  // namespace quarn::cmd
