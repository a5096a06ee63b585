/*
 * Selects hosts from the manifest for `show` sub-commands and for `exec-shell`. Selection errors
 * are not returned: they end the process through a fatal log or ExitProcess(1). GetShowHosts
 * parses the manifest, applies the label, node-number and IP flags as a union, and warns about
 * non-sudo permissions. SelectExecShellHost requires exactly one resulting host.
 */
#include "cmd/kit/hostPicking.h"

#include "cmd/cli/command.h"
#include "logging/logging.h"
#include "manifest/parse.h"
#include "quarnLib/prerequisites.h"
#include "quarnLib/quarnLib.h"

namespace quarn::cmd {
namespace {

using logging::MainLogger;

[[noreturn]] void fatal(const std::string& message) {
  MainLogger().Fatal().Msg(message);
  ExitProcess(1);  // reached only when a test replaced the exit of fatal entries
}

}  // namespace

lib::ContainerHost SelectExecShellHost(const std::vector<lib::ContainerHost>& hosts,
                                       const std::vector<std::string>& nodes,
                                       const std::vector<std::string>& ips) {
  // Several values for either selector are refused before any filtering.
  if (nodes.size() > 1) fatal("Error: Multiple Node numbers not allowed");
  if (ips.size() > 1) fatal("Error: Multiple IPs not allowed");
  // When both node numbers and IPs are given, the node number decides and the IPs are ignored.
  if (!nodes.empty()) {
    std::vector<lib::ContainerHost> sel = lib::FilterNodeNumber(hosts, nodes);
    if (sel.empty()) fatal("Error: Failed to get valid node number from manifest");
    // The first match is taken if the filter yields more than one host.
    return sel.front();
  }
  if (!ips.empty()) {
    std::vector<lib::ContainerHost> sel = lib::FilterHosts(hosts, ips);
    if (sel.empty()) fatal("Error: Failed to get valid IP from manifest");
    return sel.front();
  }
  // With no selector, the command works only when the manifest lists exactly one host.
  if (hosts.size() != 1) fatal("Error: Node Number or IP must be provided to open exec shell");
  return hosts.front();
}

std::vector<lib::ContainerHost> GetShowHosts(Command& c) {
  Result<manifest::Manifest> m = manifest::Parse(c.GetString("manifest-file"));
  if (!m.ok()) {
    // The parse error is logged as the entry's error field, with an empty message.
    MainLogger().Error().Err(m.error()).Msg("");
    ExitProcess(1);
  }
  std::string labels = c.GetString("label");
  // A label flag given with an empty value names no label: it selects nothing.
  if (c.Changed("label") && labels.empty()) labels.assign(1, ',');
  std::vector<lib::ContainerHost> hosts =
      lib::FilterHostsUnion(m->GetFerrowHosts(m->GetSSHCredsUserName(), m->GetSSHCredsKeyPath()), labels,
                            c.GetStringArray("node-number"), false, c.GetStringArray("ip"));
  // The non-sudo warnings are printed only when at least one host was selected.
  if (!hosts.empty()) {
    const lib::Permissions& p = m->Permissions;
    lib::CheckAndPrintNonSudoWarnings(p.Docker.NoSudo, p.FileOperations.NoSudo, p.System.NoSudo,
                                      p.Network.NoSudo, hosts);
  }
  return hosts;
}

}  // namespace quarn::cmd
