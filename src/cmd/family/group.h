// What the four product groups (`pelmar`, `dovrel`, `orvalt`, `sarnex`) share:
// the product record, the flags every command registers, the manifest read
// through the product's own manifest package, host selection, the prologue of
// the commands that change containers and their confirmation.
//
// Attaching a command to a product's group: write an attach function taking the
// group and the product, and call it from the product's group file
// (src/cmd/<product>/<product>.cpp, function attachCommands), one line per command:
//
//   // in src/cmd/pelmar/pelmar.cpp
//   void attachCommands(Command& group) {
//     const product::Product& p = product::Pelmar();
//     product::attachRestartCommand(group, p);
//     attachDeployCommand(group);  // a Pelmar-only command of pelmar/deploy.cpp
//   }
//
// A command shared by several products is written once against `Product`:
//
//   void attachStopCommand(Command& group, const Product& p) {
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
// c.GetStringArray("ip"), ...). Products are process-wide constants, so capturing
// `&p` is safe.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cmd/cli/command.h"
#include "cmd/cli/group.h"
#include "common/error.h"
#include "manifest/dovrel/parse.h"
#include "manifest/orvalt/parse.h"
#include "manifest/pelmar/parse.h"
#include "manifest/sarnex/parse.h"
#include "quarnLib/model.h"

namespace quarn::cmd::product {

enum class Id { Pelmar, Dovrel, Orvalt, Sarnex };

// One product group.
struct Product {
  Id id;
  const char* key;            // group name and product key: "pelmar"
  const char* displayName;    // "Pelmar"
  const char* containerName;  // "pelmar"
  const char* groupText;      // short and long help of the group
  const std::string& (*defaultManifest)();
  bool readsEngine;  // Orvalt and Sarnex take the engine from the manifest

  bool IsSarnex() const { return id == Id::Sarnex; }
  // A Pelmar text for this product: "Pelmar" replaced by the display name and
  // "pelmar" by the container name.
  std::string Text(const std::string& pelmarText) const;
};

const Product& Pelmar();
const Product& Dovrel();
const Product& Orvalt();
const Product& Sarnex();
// The four products in group order.
const std::vector<const Product*>& AllProducts();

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

using ManifestDoc = std::variant<manifest::pelmar::Manifest, manifest::dovrel::Manifest,
                                 manifest::orvalt::Manifest, manifest::sarnex::Manifest>;

// A product manifest as the commands use it.
struct LoadedManifest {
  ManifestDoc doc;                        // the product's own record
  std::vector<lib::ContainerHost> hosts;  // every manifest host, manifest order
  lib::DeployEngine engine = lib::DeployEngine::SSH;
  lib::Permissions permissions;

  template <class M>
  const M& As() const {
    return std::get<M>(doc);
  }
};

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

// Skipped (with the "auto-accepted" entry) when acceptAllPrompts() is on, which the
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
