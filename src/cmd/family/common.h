// What the hand-overs, readiness checks and clean-ups of the four product
// packages (Pelmar, Dovrel, Orvalt, Sarnex) share: the deploy state a deploy
// command leaves for its hosts, the host scripts built into the program, checks
// of values bound for configuration files, the script folder on a host, and the
// readiness poll.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/kit/readiness.h"
#include "cmd/kit/statusDecode.h"
#include "common/clock.h"
#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd::product {

// Deploy state of a product package: written by its deploy command before the
// first host is touched, read by the per-host deployment, hand-over and clean-up.
struct DeployState {
  bool imageFromRegistry = true;            // false: image_name names an archive
  std::vector<std::string> caCertFileList;  // ca_cert_files, split and trimmed
  bool yes = false;                         // the deploy command's `yes` flag
  bool quiet = false;                       // the deploy command's `quiet` flag
};

// The host's shared folder: its working folder followed by "/var/lib/quarn".
std::string SharedFolder(const lib::ContainerHost& host);

// ---- Host scripts ------------------------------------------------------------------

// The text of a host script built into the program (constants::PelmarSetupScriptName,
// constants::DovrelSetupScriptName), byte for byte; empty for any other name.
const std::string& HostSetupScript(const std::string& name);

// `text` with the first occurrence of `placeholder` replaced by `value`.
std::string ReplaceFirst(const std::string& text, const std::string& placeholder, const std::string& value);

// `value` written so that bash reads it literally between double quotes
// (backslash before \ " $ and `).
std::string DoubleQuotedBody(const std::string& value);

// Removes a file copied to the host (RemoveRemoteFilesCopied) when the scope ends.
struct RemoteCopyRemover {
  lib::Client& client;
  std::string path;
  ~RemoteCopyRemover();
};

// Makes `folder` on the host (no sudo) as the SSH user's own folder, mode 0700.
// Refused when the path is a link, or exists and is not a folder owned by the
// user: a script prepared there is later run with sudo.
Error PrepareOwnScriptFolder(lib::Client& client, const std::string& folder);

// ---- Readiness ---------------------------------------------------------------------

// What tells one product's readiness apart.
struct Readiness {
  const char* containerName;  // "pelmar"
  const char* exitMessage;    // "Pelmar container exited or was restarting"
  const char* upText;         // the status text that means up: "UP", "RUNNING"
  // The product's status reading (GetStatusOfDeployment of its package).
  std::function<StatusReading(lib::Client&, const lib::ContainerHost&)> status;
  // Orvalt logs its not-ready line on the console logger, the others in the main log only.
  bool notReadyOnConsole = false;
};

// One check: (true, nil) up; (false, nil) answered, not up yet; (false, err) status
// not readable; (true, err) the container exited, restarted or cannot be inspected.
ReadinessCheck CheckDeploymentStatus(const Readiness& r, lib::Client& client, const lib::ContainerHost& host);

// Checks every `interval` (the first check one interval after the start) until the
// product is up, a check gives up, or `timeout` has passed; waits on GetClock().
// Errors: "deployment not up within max timeout of 3 minutes", "error occurred
// during deployment: %v".
Error PollDeploymentStatus(const Readiness& r, Clock::Duration timeout, Clock::Duration interval,
                           lib::Client& client, const lib::ContainerHost& host);

}  // namespace quarn::cmd::product
