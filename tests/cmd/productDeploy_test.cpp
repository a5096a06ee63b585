// The product deploy pieces that need no host: which image names are archives, the
// manifest check of opt_param, and the checks a host's road makes before it connects
// (a running container is never removed for a mistake in the manifest).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cmd/productDeploy.h"
#include "cmd/productGroup.h"
#include "cmd/productStartLine.h"
#include "cmd/support.h"
#include "logging/logging.h"
#include "productManifests.h"
#include "quarnLib/fakeClient.h"

namespace quarn::cmd {
namespace {

// Checks IsImageArchiveName by suffix, as the table shows: a lowercase ".tar.gz" ending counts
// even when it is the whole name or ends an absolute path. "tar.gz" without the leading dot, an
// uppercase suffix and a registry reference with a tag do not count.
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

// Each product goes through two loads. First, the generated manifest must load with its single
// host. Then the same text with an opt_param line added must be refused, with a message naming
// that field.
TEST(ProductDeployTest, OptParamIsOnlyDockerOptions) {
  testsupport::TempDir dir;
  const std::string key = dir.Write("key", "k");
  struct Case {
    const product::Product* p;
    DeployProduct d;
  };
  // Pairs each product description with its DeployProduct value, so the generated text and the
  // loader expect the same product section.
  for (const Case& c : std::vector<Case>{{&product::Pelmar(), DeployProduct::Pelmar},
                                         {&product::Dovrel(), DeployProduct::Dovrel},
                                         {&product::Orvalt(), DeployProduct::Orvalt},
                                         {&product::Sarnex(), DeployProduct::Sarnex}}) {
    SCOPED_TRACE(c.p->key);
    testsupport::ProductManifestSpec spec;
    spec.addresses = {"10.0.0.1"};
    spec.keyPath = key;
    const std::string text = testsupport::ProductManifestText(*c.p, spec);
    const std::string good = dir.Write("good.yml", text + "");
    Result<ProductDeployManifest> ok = LoadProductDeployManifest(c.d, good);
    ASSERT_TRUE(ok.ok()) << ok.error().Message();
    EXPECT_EQ(ok->hosts.size(), 1u);

    // opt_param goes right after image_name in the product's section.
    std::string bad = text;
    // The find for "\n" after the first "image_name:" gives the end of that line, and adding one
    // points at the start of the next line. The inserted line therefore lands inside the product's
    // section with the same two-space indent.
    const size_t at = bad.find("\n", bad.find("image_name:")) + 1;
    // The value mixes a docker option with a shell command after a semicolon. The test only checks
    // that loading fails with the refusal text.
    bad.insert(at, "  opt_param: -e A=1; touch /tmp/x\n");
    Result<ProductDeployManifest> refused = LoadProductDeployManifest(c.d, dir.Write("bad.yml", bad));
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().Message().find("the opt_param field is refused"), std::string::npos);
  }
}

// Blank Sarnex ids and unreadable CA files fail the host before it is connected.
TEST(ProductDeployTest, ManifestMistakesFailBeforeTheHostIsTouched) {
  testsupport::TempDir dir;
  testsupport::ProductManifestSpec spec;
  spec.addresses = {"10.0.0.1"};
  spec.keyPath = dir.Write("key", "k");
  Result<ProductDeployManifest> m = LoadProductDeployManifest(
      DeployProduct::Sarnex, dir.Write("sx.yml", testsupport::ProductManifestText(product::Sarnex(), spec)));
  ASSERT_TRUE(m.ok()) << m.error().Message();
  // The fake client script, installed through the scoped factory for this test, records every host
  // a client connects to. That record is read at the end to prove neither failure got that far.
  auto script = std::make_shared<lib::FakeClientScript>();
  lib::ScopedClientFactory factory(lib::FakeClientFactory(script));
  logging::testing::CaptureScope logs;

  // productDeployState is shared per-product state. Resetting it first stops an earlier test's CA
  // list from changing this run, and the final reset leaves default state for later tests.
  productDeployState(DeployProduct::Sarnex) = product::DeployState();
  lib::Vantor blank = m->vantor;
  // A whitespace-only config id and an empty group id both count as blank. That yields
  // SarnexBlankIdsMessage and an audit error line naming the host.
  blank.FerrowConfigId = "  ";
  blank.GroupId = "";
  Error err = DeployProductSSH(*m, m->hosts, m->imageName, m->imageName, blank);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), SarnexBlankIdsMessage);
  EXPECT_TRUE(logs.Has("audit", logging::Level::Error, "Deploy Sarnex command failed on 10.0.0.1"));

  // Points the CA list at a file that was never written. The manifest's own vantor is passed here,
  // so only the CA check can fail.
  productDeployState(DeployProduct::Sarnex).caCertFileList = {dir.Join("missing-ca.pem")};
  err = DeployProductSSH(*m, m->hosts, m->imageName, m->imageName, m->vantor);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("CA cert files validation failed"), std::string::npos);
  // Neither failure may have opened a connection through the fake client.
  EXPECT_TRUE(script->ConnectedHosts().empty());
  productDeployState(DeployProduct::Sarnex) = product::DeployState();
}

}  // namespace
}  // namespace quarn::cmd
