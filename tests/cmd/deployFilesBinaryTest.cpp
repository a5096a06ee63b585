// The local files a deploy reads, through the real program: an image archive, a CA
// certificate file, the Sarnex PAC and PFX files that are a named pipe or a link
// to a device end the command at once with status 1, before any host is touched.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/pelmar/pelmar.h"
#include "cmd/productManifests.h"
#include "cmd/quarnBinary.h"
#include "cmd/sarnex/sarnex.h"
#include "support/text.h"

namespace quarn::cmd {
namespace {

using testsupport::QuarnInstall;
using testsupport::RunOutcome;

using ::testsupport::Contains;

// Ferrow manifest template. replaced() swaps IMAGE and KEYPATH for real values, and CA_FILES for
// an optional ca_cert_files line. The host address here is the one each run must never try to
// contact.
const char* kFerrowManifest = R"(version: "4.0.0.1162"
vantor:
  url: https://vantor.example.com
  ferrow_config_id: cfg-1
  group_id: grp-1
  admin:
    oauth:
      client_id: cid
      client_secret: s3cret
      token_service_url: https://auth.example.com/token
ferrow_server:
  image_name: IMAGE
  ssh_login_credentials:
    ssh_user: admin
    ssh_key_path: KEYPATH
    ssh_port: 22
  ssh_host_key_check: 0
  container_logging:
    max_size: "10M"
    max_num_files: "5"
  hosts:
    - address: 203.0.113.7
      server_role: 0
  perf_tune: 0
  global_base_dir: /opt/base
CA_FILES)";

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // If from is absent the text comes back unchanged, so a placeholder that is not in the text is
  // not reported.
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Runs the installed quarn program against manifests written into the install directory. key and
// pfx are ordinary files, so in each case only the file under test is special.
class DeployFilesBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the program path the test is skipped rather than failed.
    if (!install.Setup()) GTEST_SKIP() << "set QUARN_BIN to the quarn program";
    install.SetTimeout(20);  // a read that waits for a writer fails the run instead of hanging
    // The key only has to exist as a regular file, because every case is expected to stop before
    // any connection.
    key = install.Dir().Write("key", "not a key");
    pfx = install.Dir().Write("api.pfx", "not a real key store");
  }

  std::string ferrowManifest(const std::string& image, const std::string& caFile) {
    std::string text = replaced(replaced(kFerrowManifest, "IMAGE", image), "KEYPATH", key);
    // With an empty caFile the placeholder becomes empty, so the manifest has no ca_cert_files
    // key.
    return replaced(text, "CA_FILES", caFile.empty() ? "" : "ca_cert_files: " + caFile + "\n");
  }
  // The other products use the shared manifest builder with one host address; ca_cert_files is
  // appended at the end without indentation.
  std::string productManifest(const product::Product& p, const std::string& image,
                              const std::string& caFile) {
    testsupport::ProductManifestCase c;
    c.addresses = {"203.0.113.7"};
    c.keyPath = key;
    c.image = image;
    std::string text = testsupport::ProductManifestText(p, c);
    if (!caFile.empty()) text += "ca_cert_files: " + caFile + "\n";
    return text;
  }
  // Swaps the default PAC and PFX entries of the Sarnex manifest for the given paths, so a case
  // can make exactly one of the two files special while the other stays regular.
  std::string sarnexManifest(const std::string& pac, const std::string& pfxFile) {
    std::string text = productManifest(sarnex::Record(), "registry.example.com/sarnex:1.0", "");
    text = replaced(text, "pac_file: https://pac.example.com/proxy.pac", "pac_file: " + pac);
    return replaced(text, "pfx_file: /certs/api.pfx", "pfx_file: " + pfxFile);
  }

  QuarnInstall install;
  std::string key;
  std::string pfx;
};

TEST_F(DeployFilesBinary, PipesAndDevicesAreRefusedBeforeAnyHost) {
  const std::string registryImage = "registry.example.com/pelmar:1.0";
  const std::string pac =
      install.Dir().Write("proxy.pac", "function FindProxyForURL(u, h) { return \"DIRECT\"; }\n");
  // Each kind of file once as a named pipe without a writer and once as a link to /dev/zero.
  for (const std::string kind : {"pipe", "device"}) {
    // A FIFO with no writer makes an open for reading block, and a link to /dev/zero never reaches
    // end of file. The kind prefix in the name keeps the second pass from reusing the first pass's
    // paths.
    auto place = [&](const std::string& name) {
      const std::string path = install.Dir().Join(kind + "-" + name);
      if (kind == "pipe") {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
      } else {
        EXPECT_EQ(symlink("/dev/zero", path.c_str()), 0);
      }
      return path;
    };
    const std::string archive = place("image.tar.gz");
    const std::string ca = place("ca.pem");
    const std::string badPac = place("proxy.pac");
    const std::string badPfx = place("api.pfx");
    struct Case {
      std::string name;
      std::vector<std::string> args;  // the manifest path follows "-m"
      std::string manifest;
      std::string refused;  // the path named in the error
    } cases[] = {
        {"ferrow dry run, image archive", {"ferrow", "deploy", "-d"}, ferrowManifest(archive, ""), archive},
        {"ferrow dry run, CA file",
         {"ferrow", "deploy", "-d"},
         ferrowManifest("registry.example.com/ferrow:25.03", ca),
         ca},
        {"ferrow deploy, image archive", {"ferrow", "deploy", "-y"}, ferrowManifest(archive, ""), archive},
        {"ferrow deploy, CA file",
         {"ferrow", "deploy", "-y"},
         ferrowManifest("registry.example.com/ferrow:25.03", ca),
         ca},
        {"pelmar deploy, image archive",
         {"pelmar", "deploy", "-y", "-u", "pw"},
         productManifest(pelmar::Record(), archive, ""),
         archive},
        {"pelmar deploy, CA file",
         {"pelmar", "deploy", "-y", "-u", "pw"},
         productManifest(pelmar::Record(), registryImage, ca),
         ca},
        {"pelmar dry run, CA file",
         {"pelmar", "deploy", "-d"},
         productManifest(pelmar::Record(), registryImage, ca),
         ca},
        {"sarnex deploy, PAC file", {"sarnex", "deploy", "-u", "pw"}, sarnexManifest(badPac, pfx), badPac},
        {"sarnex deploy, PFX file", {"sarnex", "deploy", "-u", "pw"}, sarnexManifest(pac, badPfx), badPfx},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(kind + ": " + c.name);
      std::vector<std::string> args = c.args;
      // -m and the path of the freshly written manifest go after the command words.
      args.insert(args.end(), {"-m", install.Dir().Write("m.yml", c.manifest)});
      // Logs are cleared so that the checks below read only this run.
      install.ClearLogs();
      RunOutcome r = install.Run(args);
      // Status 1 with the refused path in the error shows that the file type check ran. The two
      // checks below show it ran before any connection or prerequisite check on the host.
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_TRUE(Contains(r.err, c.refused + " is not a regular file")) << r.err;
      // No connection was even addressed.
      const std::string log = install.MainLog();
      EXPECT_FALSE(Contains(log, "to connect to 203.0.113.7")) << log;
      EXPECT_FALSE(Contains(r.err + r.out, "Verifying deployment prerequisites on")) << r.err;
    }
  }
}

}  // namespace
}  // namespace quarn::cmd
