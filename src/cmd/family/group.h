// What the four product groups (`pelmar`, `dovrel`, `orvalt`, `sarnex`) share:
// the product record, the flags every command registers, the manifest read
// through the product's own hook, host selection, the prologue of the commands
// that change containers and their confirmation.
//
// A product plugs in through its record (struct Product below): its folder
// (src/cmd/<product>/<product>.cpp) fills the record from its row of the product
// table (constants/products.h) and its own hooks, registers it, and attaches the
// shared commands to its group, one line per command:
//
//   // in src/cmd/pelmar/pelmar.cpp
//   void attachCommands(Command& group) {
//     const product::Product& p = Record();
//     product::AttachRestartCommand(group, p);
//     AttachDeployCommand(group);  // a Pelmar-only command of pelmar/deploy.cpp
//   }
//
// A command shared by several products is written once against `Product`:
//
//   void AttachStopCommand(Command& group, const Product& p) {
//     AddCommand(group, "stop", p.Text("Stop the Pelmar containers on given hosts"), "",
//                [&p](Command& c) { AddHostFlags(c, p, HostFlags{.yes = true}); },
//                [&p](Command& c, const std::vector<std::string>&) {
//                  ChangeRun run = ChangePrologue(c, p, Change::Stop);
//                  ...visit run.hosts...;
//                  if (err) FailPass(p, Change::Stop, err);
//                });
//   }
//
// The action reads only the flags of the command it receives (c.GetString("manifest-file"),
// c.GetStringArray("ip"), ...). Records live for the whole process, so capturing
// `&p` is safe. The shared code never includes a product folder's header.
#pragma once

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "cmd/cli/group.h"
#include "common/error.h"
#include "constants/products.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd::product {

struct LoadedManifest;
struct Product;

}  // namespace quarn::cmd::product

namespace quarn::cmd {
struct ProductDeployManifest;
}  // namespace quarn::cmd

namespace quarn::cmd::product {

struct DeployState;
struct StatusOptions;

// One product of the family: its row of the product table, the texts that differ
// from the shared ones, and the hooks through which the shared commands reach the
// product's own code. Each product's folder fills its record (<product>/<product>.cpp)
// and registers it; the shared code never names a product. A hook left empty means
// the product has no such step.
struct Product {
  const constants::ProductRow* row = nullptr;
  const char* key = "";            // group name and product key: "pelmar"
  const char* displayName = "";    // "Pelmar"
  const char* containerName = "";  // "pelmar"
  const char* groupText = "";      // short and long help of the group
  const std::string& (*defaultManifest)() = nullptr;
  bool readsEngine = false;  // the engine is taken from the manifest
  // One container per manifest: hosts are picked by whole addresses (node numbers
  // only on `show`), and the texts speak of "the container" on "a host".
  bool singular = false;

  // ---- Texts -----------------------------------------------------------------------
  const char* changeStartName = nullptr;  // the name in the restart/destroy/stop start lines; key when null
  const char* restartText = nullptr;      // the help of `restart` when not the shared one
  const char* initStartLine = "";         // "pelmar: init command start"
  const char* initScriptsFailure = "";    // the error of a failed scripts folder
  const char* initSetupScriptFailure =
      nullptr;  // a format with the script's name; initScriptsFailure when null
  const char* initConfigFolder =
      nullptr;                            // a folder init makes beside the executable (its entry comes first)
  const char* deployAuditPrefix = "";     // "Pelmar: Deploy command not executed: "
  const char* deployStartLine = "";       // "pelmar: deploy command start"
  const char* deployHelp = "";            // "Deploy Pelmar containers"
  const char* deployManifestHelp = "";    // help of the deploy command's manifest-file
  const char* deployFailedAudit = "";     // a format with the host's address
  const char* deployDoneAudit = "";       // a format with the host's address
  const char* notRunningError = "";       // the error of a container not running after its start
  const char* runCheckFailure = nullptr;  // logged with the error of a failed running check, when set
  const char* afterHandOverFatal =
      nullptr;                        // the fatal line of a failed afterHandOver (a format with the address)
  bool quietNoticeOnMainLog = false;  // the deployment's quiet notice at debug level of the main log
  bool repoPathOnMainLog = false;     // "Image is given as ... repopath" at debug level of the main log
  bool hostEntriesOnMainLog = false;  // the deployment's host entries at debug level of the main log
  bool caCertsInInputFile = false;    // CA certificates as one block for the hand-over, not on the start line
  bool scratchFolderFirst = false;    // the scratch folder is made before the image is brought

  // ---- Manifest and commands -------------------------------------------------------
  // Parses the product's manifest (LoadManifest).
  Result<LoadedManifest> (*load)(const std::string& path) = nullptr;
  // Warns when the manifest names more than one host for the single container.
  void (*warnMultiple)(const std::vector<lib::ContainerHost>& manifestHosts) = nullptr;
  // The passes of `destroy` and `stop` over the selected hosts (quiet mode applied).
  Error (*destroy)(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts, int stopTimeout,
                   bool quiet) = nullptr;
  Error (*stop)(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts, bool quiet) = nullptr;
  // The product's status reading over an open client.
  Result<std::string> (*readStatus)(lib::Client& client, const lib::ContainerHost& host) = nullptr;
  // A status line of the product's own for one host, instead of docker stats and
  // readStatus; in JSON mode its entry is appended to `entries`.
  Error (*hostStatus)(lib::ContainerHost host, const StatusOptions& options,
                      std::vector<std::string>& entries) = nullptr;
  // `init`: the new manifest's text, and the upgrade of an existing one (whether
  // the file was rewritten).
  std::function<Result<std::string>(bool showComments)> renderManifest;
  std::function<Result<bool>(const std::string& bytes, const std::string& path, bool noComments)>
      upgradeManifest;

  // ---- Deployment ------------------------------------------------------------------
  DeployState& (*deployState)() = nullptr;
  // The fields of the deployment's manifest the product's record gives.
  void (*fillDeployManifest)(ProductDeployManifest& m) = nullptr;
  // The password flag of `deploy`, and the password it reads (asked when not given).
  void (*addPasswordFlag)(Command& c) = nullptr;
  void (*readPassword)(Command& c, const Product& p, lib::Vantor& vantor) = nullptr;
  // Checks that end the process when the manifest's extra files are not good.
  void (*dryRunCheck)() = nullptr;
  void (*deployCheck)() = nullptr;
  // Checks before the first host is touched.
  Error (*checkVantor)(const lib::Vantor& vantor) = nullptr;
  // The manifest's values the deployment refuses (the manifest layer's
  // CheckDeployValues of the product's record); the dry run and the editor check the same.
  Error (*checkManifestValues)(const ProductDeployManifest& m, const lib::Vantor& vantor) = nullptr;
  // What else the deployment needs on the workstation (the local files it copies).
  Error (*checkDeployValues)(const ProductDeployManifest& m, const lib::Vantor& vantor,
                             const std::string& caCerts, bool noSudoSetup) = nullptr;
  // The user the hand-over and set-up script name on the host (none when empty);
  // nullptr: the SSH user, none on the workstation.
  std::optional<std::string> (*setupUser)(const lib::ContainerHost& host) = nullptr;
  // What the host must offer beyond the shared checks, before a container is replaced.
  Error (*checkHost)(lib::Client& client, const lib::ContainerHost& host) = nullptr;
  // The manual set-up of a host where sudo is not allowed.
  Error (*noSudoSetup)(lib::Client& client, const lib::Vantor& vantor,
                       const lib::ContainerHost& host) = nullptr;
  Result<std::string> (*startLine)(const ProductDeployManifest& m, lib::Client& client,
                                   const lib::ContainerHost& host, const std::string& tag,
                                   const lib::Vantor& vantor, const std::string& caCerts) = nullptr;
  // After an existing container was replaced (Pelmar's set-up script).
  Error (*afterReplace)(lib::Client& client, const lib::Vantor& vantor, const lib::ContainerHost& host,
                        bool noSudoSetup) = nullptr;
  // The hand-over before the start; `trustedCerts` is the CA block of caCertsInInputFile.
  Error (*handOver)(const ProductDeployManifest& m, lib::Client& client, const lib::ContainerHost& host,
                    const lib::Vantor& vantor, const std::string& trustedCerts) = nullptr;
  // Right after the hand-over; a failure ends the process with afterHandOverFatal.
  Error (*afterHandOver)(lib::Client& client, const lib::ContainerHost& host) = nullptr;
  // Before the start; a failure fails the host.
  Error (*beforeStart)(lib::Client& client, const lib::ContainerHost& host,
                       const lib::Vantor& vantor) = nullptr;
  void (*logManifestDetails)(const ProductDeployManifest& m) = nullptr;
  // Right after a start that worked.
  void (*afterStart)(lib::Client& client, const lib::ContainerHost& host) = nullptr;
  // What a failed start or a container that is not running leaves to take away.
  void (*afterFailedStart)(lib::Client& client, const lib::ContainerHost& host) = nullptr;
  // The outcome of a started container when the product judges it itself (`running`:
  // the container ran 30 seconds after its start); nullptr: the shared readiness poll.
  Error (*outcome)(const Product& p, lib::Client& client, const lib::ContainerHost& host,
                   bool running) = nullptr;
  // Waits for the product to come up.
  Error (*pollReadiness)(lib::Client& client, const lib::ContainerHost& host) = nullptr;
  // The logs of a failed deployment; nullptr: the container's log bundle of the table row.
  void (*fetchFailedLogs)(lib::Client& client, const lib::ContainerHost& host) = nullptr;
  void (*cleanupPostDeploy)(lib::Client& client, const lib::ContainerHost& host) = nullptr;
  void (*cleanupPostDestroy)(lib::Client& client, const lib::ContainerHost& host) = nullptr;
  // After a host was deployed (Sarnex's proxy authentication capture).
  Error (*afterHost)(const ProductDeployManifest& m, const lib::ContainerHost& host, bool quiet) = nullptr;

  // A Pelmar text for this product: "Pelmar" replaced by the display name and
  // "pelmar" by the container name.
  std::string Text(const std::string& pelmarText) const;
};

// Fills the names of `p` from its row of the product table (key, display and
// container name, group text, default manifest).
Product WithRow(const std::string& key, Product p);

// Registers a product's record; the records live for the whole process.
bool RegisterProduct(const Product& p);
// The registered products in the order of the product table.
std::vector<const Product*> AllProducts();

// ---- Flags ----------------------------------------------------------------------

inline constexpr const char* ManifestHelp = "Custom manifest file path";
inline constexpr const char* IpHelp = "Hostname or IP as specified in the manifest for filtering";
inline constexpr const char* NodeHelp = "Node number as listed in manifest for filtering";
inline constexpr const char* QuietHelp = "Quiet mode: interactive ssh password prompts are disabled";
inline constexpr const char* YesHelp = "Auto accept all prompts";

// Which of the shared flags a command registers (manifest-file always).
struct HostFlags {
  bool ip = true;
  bool nodeNumber = true;  // ignored for Sarnex unless `sarnexNode`
  bool quiet = true;
  bool yes = false;
  bool sarnexNode = false;  // Sarnex registers node-number only on `show`
  bool persistent = false;  // on the command's persistent flags (`show`)
  std::string manifestHelp = ManifestHelp;
  std::string ipHelp = IpHelp;
  std::string nodeHelp = NodeHelp;
};
void AddHostFlags(Command& cmd, const Product& p, const HostFlags& which = {});

// ---- Manifest ---------------------------------------------------------------------

// The product's own manifest record.
using ManifestDoc = std::any;

// A product manifest as the commands use it.
struct LoadedManifest {
  ManifestDoc doc;                        // the product's own record
  std::vector<lib::ContainerHost> hosts;  // every manifest host, manifest order
  lib::DeployEngine engine = lib::DeployEngine::SSH;
  lib::Permissions permissions;

  template <class M>
  const M& As() const {
    return std::any_cast<const M&>(doc);
  }
};

// The manifest as the commands use it from the product's own record `m` and its hosts.
template <class M>
LoadedManifest MakeLoadedManifest(M m, std::vector<lib::ContainerHost> hosts, bool readsEngine) {
  LoadedManifest out;
  out.hosts = std::move(hosts);
  out.permissions = m.Permissions;
  if constexpr (requires { m.Engine; }) {
    if (readsEngine) out.engine = lib::ParseDeployEngine(m.Engine);
  }
  out.doc = std::move(m);
  return out;
}

// Parses `path` with the product's manifest package and builds its hosts with the
// manifest's global SSH user and key path; the engine is read for Orvalt and
// Sarnex (SSH otherwise). A parse failure is returned unchanged.
Result<LoadedManifest> LoadManifest(const Product& p, const std::string& path);

// ---- Host selection -------------------------------------------------------------

// Pelmar, Dovrel, Orvalt: the union of the node matches (commas and ranges
// expanded) and the address matches. Sarnex: whole addresses only (nodes ignored).
// No values select every host.
std::vector<lib::ContainerHost> SelectHosts(const Product& p, const std::vector<lib::ContainerHost>& hosts,
                                            const std::vector<std::string>& nodes,
                                            const std::vector<std::string>& ips);
// The selection of the `show` subcommands; for Sarnex node numbers (whole numbers)
// win over addresses.
std::vector<lib::ContainerHost> SelectShowHosts(const Product& p,
                                                const std::vector<lib::ContainerHost>& hosts,
                                                const std::vector<std::string>& nodes,
                                                const std::vector<std::string>& ips);

// Non-sudo warnings from the manifest's four switches for `hosts`.
void PrintNonSudoWarnings(const LoadedManifest& m, const std::vector<lib::ContainerHost>& hosts);
// The quiet-mode notice in the main log when `quiet`, and SSHQuietMode of every host.
void ApplyQuiet(bool quiet, std::vector<lib::ContainerHost>& hosts);

// The Debug line naming a command in the main log: `command` is "restart",
// "destroy", "stop", "exec-shell" or "show process" (disk, network, docker, dns).
std::string StartLine(const Product& p, const std::string& command);

// Ends the process with the fatal entry `message` (carrying `err` when set).
[[noreturn]] void Fatal(const std::string& message, const Error& err = Error());

// ---- Commands that change containers --------------------------------------------

enum class Change { Restart, Destroy, Stop };

// The texts of one change command of one product.
struct ChangeTexts {
  std::string name;          // "restart"
  std::string title;         // "Restart"
  std::string noHostAudit;   // audit entry of an empty selection
  std::string noHostFatal;   // fatal entry of an empty selection
  std::string passFailed;    // fatal entry when the per-host pass fails
  std::string autoAccepted;  // "... auto-accepted by user provided parameter"
};
ChangeTexts TextsOf(const Product& p, Change c);

// The confirmation question, `hostList` in place of its placeholder.
std::string ConfirmationQuestion(const Product& p, Change c, bool filterGiven, const std::string& hostList);
// The host list of the question (GetHostsList, or GetSarnexHostsList for Sarnex).
std::string ConfirmationHostList(const Product& p, const std::vector<lib::ContainerHost>& hosts);

// Skipped (with the "auto-accepted" entry) when AcceptAllPrompts() is on, which the
// entry point sets only for "-y" or "--y" on the line; a `yes` flag is never read.
// Otherwise asks; a refusal ends the process with status 0, an unreadable answer
// with status 1, each with its audit and main-log entries.
void Confirm(const Product& p, Change c, bool filterGiven, const std::vector<lib::ContainerHost>& hosts);

// What the prologue hands to the command.
struct ChangeRun {
  LoadedManifest manifest;
  std::vector<lib::ContainerHost> hosts;  // selected, quiet mode applied
  bool quiet = false;
};

// Steps 1 to 11 shared by restart, destroy and stop: start lines, manifest,
// hosts and selection (from the command's own `node-number`/`ip`), the Sarnex
// multiple-host warning (restart and stop), non-sudo warnings, confirmation and
// quiet mode. Ends the process when the command is not to run.
ChangeRun ChangePrologue(Command& cmd, const Product& p, Change c);

// The fatal entry of a failed per-host pass (carrying `err`), status 1.
[[noreturn]] void FailPass(const Product& p, Change c, const Error& err);

}  // namespace quarn::cmd::product
