// `quarn pelmar|dovrel|orvalt|sarnex deploy`: one design for the four products.
// The command reads and checks the product's manifest, selects the hosts, either
// runs the dry run or settles the image source (a registry path, or a .tar.gz
// image archive whose tag is read from the archive), asks for the password the
// product needs and hands everything to the product's engine; the SSH road
// deploys the container on each host in turn and stops at the first failed host.
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "cmd/family/common.h"
#include "cmd/family/group.h"
#include "common/error.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

enum class DeployProduct { Pelmar, Dovrel, Orvalt, Sarnex };

// The deploy state of the product's package (written by its deploy command before
// the first host is touched, read by the road, hand-over and clean-up), and the
// group's verbose switch of the run.
product::DeployState& productDeployState(DeployProduct p);
bool& productDeployVerbose();

// A product manifest as the deployment reads it.
struct ProductDeployManifest {
  DeployProduct product = DeployProduct::Pelmar;
  product::ManifestDoc doc;               // the product's own record
  std::vector<lib::ContainerHost> hosts;  // every manifest host, manifest order
  std::string imageName;
  std::string caCertFiles;
  std::string engine;  // Orvalt and Sarnex
  std::string optParam;
  std::string logMaxSize;
  std::string logMaxFiles;
  lib::Permissions permissions;
  std::vector<lib::HostEntry> hostEntries;  // Dovrel, Sarnex
  lib::Vantor vantor;                       // the fields the product passes on, no password

  template <class M>
  const M& As() const {
    return std::get<M>(doc);
  }
};

// Parses `path` with the product's manifest package; a parse failure, or an
// opt_param that is more than docker options, is returned.
Result<ProductDeployManifest> LoadProductDeployManifest(DeployProduct p, const std::string& path);

// Attaches `deploy` to the product's group.
void attachProductDeployCommand(Command& group, DeployProduct p);

// The SSH road: each host in selection order; the first failed host's error is
// returned and later hosts are not touched.
Error DeployProductSSH(const ProductDeployManifest& m, const std::vector<lib::ContainerHost>& hosts,
                       const std::string& imageSource, const std::string& imageTag,
                       const lib::Vantor& vantor);

// One host's road. Ends the process itself where a half-done host cannot be left
// (a failed hand-over, a failed container start).
Error DeployProductSSHOne(const ProductDeployManifest& m, const std::string& imageSource,
                          const std::string& imageTag, lib::ContainerHost host, const lib::Vantor& vantor);

// Whether `imageName` names an image archive: longer than six characters and
// ending in ".tar.gz" (letter case counts).
bool IsImageArchiveName(const std::string& imageName);

// The names of one product.
struct ProductNames {
  const char* key;            // "pelmar"
  const char* display;        // "Pelmar"
  const char* containerName;  // "pelmar"
  const char* archiveCopy;    // the archive's name in the host's scratch folder
};
const ProductNames& NamesOf(DeployProduct p);

}  // namespace quarn::cmd
