// The Sarnex manifest package: reading (ports and the PAC download port included)
// and validation of a manifest file, the read-time version gate and the upgrade of
// init --update (the 3.0 layout included). Includes the records, conversions and
// template of manifest.h, so this one header is the package's whole interface.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "common/error.h"
#include "manifest/sarnex/manifest.h"
#include "manifest/validate.h"

namespace quarn::manifest::sarnex {

const std::set<std::string>& SarnexSectionKeys();

// Reads, checks and validates the manifest at `path`; sets each host's IsLocalHost
// and, for a PAC URL without a port, the port of its scheme (https 443, http 80).
Result<Manifest> Parse(const std::string& path);

Error ValidateManifest(const Manifest& m);

// The read-time version gate (outdated, error): 3.0 is outdated.
Result<bool> IsUpgradeNeeded(const std::string& bytes, const std::string& path = "");

// init --update (see the Orvalt package; a declined conversion returns family::ErrUpgradeDeclined).
Result<Manifest> CheckForUpgrade(const std::string& bytes, const std::string& path, bool removeComments);

// The 3.0 conversion's field mapping.
Manifest ConvertFromV1(const ManifestV1& old);

void ValidateSarnexHost(const SarnexHost& host, FailureReporter& report);

}  // namespace quarn::manifest::sarnex
