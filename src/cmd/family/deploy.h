// `quarn pelmar|dovrel|orvalt|sarnex deploy`: one design for the four products.
// The command reads and checks the product's manifest, selects the hosts, either
// runs the dry run or settles the image source (a registry path, or a .tar.gz
// image archive whose tag is read from the archive), asks for the password the
// product needs and hands everything to the product's engine; the SSH road
// deploys the container on each host in turn and stops at the first failed host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "cmd/family/common.h"
#include "cmd/family/group.h"
#include "cmd/family/startLine.h"
#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

// The deploy state of the product's package (written by its deploy command before
// the first host is touched, read by the road, hand-over and clean-up), and the
// group's verbose switch of the run.
product::DeployState& ProductDeployState(const product::Product& p);
bool& ProductDeployVerbose();

// A product manifest as the deployment reads it.
struct ProductDeployManifest {
  const product::Product* product = nullptr;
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
    return std::any_cast<const M&>(doc);
  }
};

// Parses `path` with the product's manifest package; a parse failure, or an
// opt_param that is more than docker options, is returned.
Result<ProductDeployManifest> LoadProductDeployManifest(const product::Product& p, const std::string& path);

// Attaches `deploy` to the product's group.
void AttachProductDeployCommand(Command& group, const product::Product& p);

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

// The audit line, then the fatal entry (which ends the process).
[[noreturn]] void RefuseDeploy(const std::string& auditText, const std::string& fatalText,
                               const Error& err = Error());

// Reads a password from the console without echo.
Result<std::string> ReadSecret(const std::string& prompt);

// The `vantor-password` flag of `deploy`, and the password it gives (asked on the
// console when not given, trimmed; a failed read ends the process).
void AddVantorPasswordFlag(Command& c);
std::string ReadVantorPassword(Command& c, const product::Product& p);

// What the deployment refuses before it touches a host: the manifest's values
// (checkManifestValues) and the local files it copies (checkDeployValues). The
// deploy passes the password it read, the dry run the manifest's record.
Error CheckProductDeployValues(const ProductDeployManifest& m, const lib::Vantor& vantor,
                               const std::string& caCerts, bool noSudoSetup);

// Steps of the SSH road a product's own hooks take part in.
// Downloads the logs of a failed deployment (fetchFailedLogs, or the container's bundle).
void FetchFailedDeployLogs(const product::Product& p, lib::Client& client, const lib::ContainerHost& host);
// A local file the hand-over copies must be readable now: a regular file of at most
// `maxBytes` ("unable to read <path>: <path> is not a regular file" otherwise; a
// named pipe is refused without waiting for a writer).
Error CheckReadable(const std::string& path, uint64_t maxBytes = UINT64_MAX);
// The values every start line takes from the manifest and the host.
void FillStartLineCommon(ProductStartLineCommon& params, const ProductDeployManifest& m,
                         const lib::ContainerHost& host, const std::string& tag);
// Whether the host's engine is Podman running rootless (keep-id works only there).
bool RootlessPodman(lib::Client& client, const lib::ContainerHost& host);
// The host's scratch folder (shared folder + "/tmp").
std::string DeployScratchFolder(const lib::ContainerHost& host);

}  // namespace quarn::cmd
