// What the Sarnex deployment hands to a host: quarn.conf (the PFX password),
// api.p12 (the PFX certificate) and proxy.pac (the PAC file, unless it is given as
// a URL) in the host's shared folder, which the container mounts at
// /var/lib/quarn; their removal after the deployment and the manifest's log lines.
#pragma once

#include <cstdint>
#include <string>

#include "cmd/family/common.h"
#include "common/error.h"
#include "manifest/sarnex/manifest.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd::sarnex {

// Written by `sarnex deploy` before the first host; read by the hand-over and clean-up.
product::DeployState& CurrentDeployState();

inline constexpr const char* SharedInfoFileName = "quarn.conf";
inline constexpr const char* PfxFileName = "api.p12";
inline constexpr const char* PacFileName = "proxy.pac";
// The largest PAC and PFX files handed over: both are small text or key files.
inline constexpr uint64_t MaxPacFileBytes = uint64_t{4} << 20;
inline constexpr uint64_t MaxPfxFileBytes = uint64_t{1} << 20;

// Puts the three files into <shared> (quarn.conf and api.p12 with mode 0600; no
// proxy.pac when `pacFile` is a URL). `vantor.BasicAuth.Password` is the PFX
// password, written byte for byte.
Error SendSharedInfoToRemote(lib::Client& client, const std::string& pacFile, const std::string& pfxFile,
                             const lib::Vantor& vantor, const lib::ContainerHost& host);

// Removes the copied image archive, then quarn.conf, api.p12 and proxy.pac.
void CleanupPostDeploy(lib::Client& client, const lib::ContainerHost& host);

// The manifest's values in the main log.
void LogManifestDetails(const manifest::sarnex::Manifest& m);

}  // namespace quarn::cmd::sarnex
