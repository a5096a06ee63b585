/*
 * Builds and shows the warning that a manifest lists more than one Sarnex container host. The text
 * lists each address on its own line; it is printed to the console and written to the file log at
 * Warn.
 */
#include "cmd/sarnex/warning.h"

#include "common/console.h"
#include "logging/logging.h"

namespace quarn::cmd::sarnex {

std::string MultipleSarnexContainerWarningText(const MultipleSarnexDeploymentWarningData& data) {
  std::string out = "\n⚠️ WARNING: Multiple Sarnex containers are configured for following hosts:\n";
  for (const std::string& ip : data.HostIPs) out += " - " + ip + "\n";
  out +=
      " Ensure only One Sarnex container host defined per Ferrow Configuration.\n"
      "\n"
      "Potential issues:\n"
      "⚠️ Duplicate PAC uploads to Vantor\n"
      "⚠️ Incorrect service status reporting in QUARN\n"
      "\n"
      "Recommended action:\n"
      "👉 Remove the unnecessary host from sx-manifest.yml\n";
  return out;
}

void PrintMultipleSarnexContainerWarning(const std::vector<std::string>& hostIPs) {
  std::string text = MultipleSarnexContainerWarningText({hostIPs});
  console::Out() << text << "\n";
  console::Out().flush();
  logging::FileLogger().Warn().Msg(text);
}

void CheckAndWarnMultipleSarnexContainer(const std::vector<lib::ContainerHost>& hosts) {
  // An empty or single-host list prints nothing; otherwise the addresses keep the hosts' order.
  if (hosts.size() < 2) return;
  std::vector<std::string> ips;
  ips.reserve(hosts.size());
  for (const lib::ContainerHost& h : hosts) ips.push_back(h.Address);
  PrintMultipleSarnexContainerWarning(ips);
}

}  // namespace quarn::cmd::sarnex
