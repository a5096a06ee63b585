// What the log bundles of the four products (and Ferrow's) share: the scratch
// folder on the host, the fixed handling of a failed first command of the
// archive step (a stopped or absent container gives its console log instead),
// the download of the packed copy into LogsDir under its local name, and the
// `logs` command of the Pelmar, Dovrel and Orvalt groups.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "cmd/family/group.h"
#include "cmd/kit/logBundle.h"
#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

// What differs between the products' log bundles.
struct ProductLogsPlan {
  std::string displayName;                // "Pelmar"
  std::string containerName;              // "pelmar"
  std::string consoleLogName;             // "pelmar.log" in the scratch folder
  std::string consoleBundleName;          // "pelmar.log.tar.gz"
  bool consoleLogWhenNotDeployed = true;  // Orvalt: only "Status: Not Deployed"
};

// The failed first command of an archive step: its output goes to the main log and is
// classified. True when the host ends there, with `hostError` as its result: nil for a
// stopped or absent container (whose console log is then fetched), the command's
// error marked ErrFailureShown for a docker daemon that is down or refuses the user.
// False when the caller returns the command's error.
bool HandleLogsArchiveFailure(lib::Client& client, const lib::CmdResult& res, const ProductLogsPlan& plan,
                              const lib::ContainerHost& host, const std::string& scratch, Error& hostError);

// Opens the host's client; a failure is printed once as "Failed to create client: %v"
// (lib::OpenClient).
Result<std::unique_ptr<lib::Client>> ConnectForLogs(const lib::ContainerHost& host);

// The bundle of Pelmar and Dovrel: the "logs" folder of the product folder
// (shared folder + "/" + `productDir`) packed on the host into the scratch folder
// as `copyName` and downloaded with the address and the time added to that name.
// `quiet` becomes the host's SSH quiet mode.
Error HostFolderLogsBundle(const lib::ContainerHost& host, bool quiet, const ProductLogsPlan& plan,
                           const std::string& productDir, const std::string& copyName);

// Whether an archive name printed by a container's tool may be used: one plain file
// name of letters, digits, ".", "_" and "-" (not "." or "..", not starting with "-").
bool IsPlainArchiveName(const std::string& name);

// The last blank-separated word of the last non-blank line of `output`.
std::string LastWordOfOutput(const std::string& output);

// The `logs` command of the Pelmar, Dovrel and Orvalt groups: what is the product
// package's own, and the quiet switch of its per-host step. The package keeps one
// for the life of the process (the command refers to it). With the SSH engine the
// selected hosts go through RunLogsHostLoop with `singleHost` and `failedHostText`.
struct ProductLogsCommand {
  ProductLogsPlan plan;
  std::string startLine;                              // "pelmar: logs command start"
  std::string failedHostText;                         // a format with the host's address
  const std::string& (*defaultManifest)() = nullptr;  // read when the command is attached
  const product::Product* product = nullptr;          // whose manifest is read (set when attached)
  bool sshEngineOnly = false;                         // Orvalt: bundles only with the SSH engine
  std::function<Error(const lib::ContainerHost&)> singleHost;
  bool quiet = false;  // the command's `quiet` flag
};
void AttachProductLogsCommand(Command& group, ProductLogsCommand& def);

// The loop of the products' bundles: the quiet-mode note, then host after host; a
// failed host is logged with `failedText` (a format with the address). The result
// names the failed hosts (HostsFailed).
Error RunLogsHostLoop(const std::vector<lib::ContainerHost>& hosts, bool quiet,
                      const std::function<Error(const lib::ContainerHost&)>& singleHost,
                      const std::string& failedText);

}  // namespace quarn::cmd
