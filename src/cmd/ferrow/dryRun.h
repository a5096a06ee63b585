// The host checks of `quarn ferrow deploy --dry-run`: every selected host is visited
// over a fresh connection and checked for what the Ferrow container needs there
// (SSH access, a working docker or Podman, the working folder and its free space,
// IPv6, the tools of the reachability probes, the reach of the Vantor server, and by
// server role the reach of the back ends or of DNS). Each check logs one line with a
// check mark, a cross or a warning sign; each host ends with a verdict line.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "manifest/manifest.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

// True when every host passed every check (also for an empty list). The only change
// a dry run makes on a host is the /usr/bin/docker link on a Podman-only host.
bool VerifyHostPrerequisites(const manifest::Manifest& manifest,
                             const std::vector<lib::ContainerHost>& hosts);

// The docker check on an open client: no error when the docker command (Docker, or
// Podman answering to docker) works for the host's user.
Error RunHostConfigurationCheck(lib::Client& client, const lib::ContainerHost& host);

// Warns about missing tools that the reachability probes use; no result.
void CheckNetworkUtilitiesAvailable(lib::Client& client, const lib::ContainerHost& host);

// No error when the host reaches the Vantor server (TCP connect, else an HTTP HEAD).
Error CheckURLReachabilityFromRemote(lib::Client& client, const std::string& url);

// No error when port 22 of `target` answers from the host.
Error CheckHostReachabilityFromRemote(lib::Client& client, const std::string& target);

// No error when the host resolves the host name of the Vantor URL.
Error CheckDNSReachabilityFromRemote(lib::Client& client, const std::string& url);

// ---- Pieces, exposed for tests ------------------------------------------------------

// The probe target of a Vantor URL: the URL with "https://" put in front unless it
// begins with "http://" or "https://", its host name without the port, and its port
// (80 for the plain web scheme, else 443, when the URL names none).
struct ProbeTarget {
  std::string url;
  std::string host;
  std::string port;
};
Result<ProbeTarget> VantorProbeTarget(const std::string& url);

// Whether a text may be handed to a probe as a host: a host name or an IPv4 or IPv6
// address (letters, digits, ".", "-", "_" and ":"; not beginning with "-").
bool IsProbeHost(const std::string& host);
// Whether a text is a port number from 1 to 65535.
bool IsProbePort(const std::string& port);

// The probe command lines. Host and port reach `bash -c` as arguments, never as part
// of its script.
std::string TcpProbeCommand(const std::string& host, const std::string& port);
std::string URLProbeCommand(const ProbeTarget& target);
std::string DNSProbeCommand(const std::string& host);

}  // namespace quarn::cmd
