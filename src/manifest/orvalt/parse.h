// The Orvalt manifest package: reading and validation of a manifest file, the
// read-time version gate and the upgrade of init --update (the 3.0 layout
// included). Includes the records, conversions, heap-size rule and template of
// manifest.h, so this one header is the package's whole interface.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "common/error.h"
#include "manifest/orvalt/manifest.h"
#include "manifest/validate.h"

namespace quarn::manifest::orvalt {

// Keys that must carry no value on their own line (the line pre-check).
const std::set<std::string>& OrvaltSectionKeys();

// Reads, pre-checks, version-checks, decodes strictly and validates the manifest at
// `path`; sets each host's IsLocalHost. Turns on GlobalDirGiven and CredsGiven.
Result<Manifest> Parse(const std::string& path);

// The declarative rules plus ValidateOrvaltHost; the first failure as
// "Incorrect data in manifest: " and its message.
Error ValidateManifest(const Manifest& m);

// The read-time version gate (outdated, error): 3.0 is outdated.
Result<bool> IsUpgradeNeeded(const std::string& bytes, const std::string& path);

// init --update: re-renders the manifest with the program version after a backup, or
// converts a 3.0 manifest after asking. The result's Version is empty when nothing was
// written. A declined conversion returns family::ErrUpgradeDeclined.
Result<Manifest> CheckForUpgrade(const std::string& bytes, const std::string& path, bool removeComments);

// The 3.0 conversion's field mapping (exposed for tests and the editor).
Manifest ConvertFromV1(const ManifestV1& old);

// The host rule (exposed for tests).
void ValidateOrvaltHost(const OrvaltHost& host, FailureReporter& report);

}  // namespace quarn::manifest::orvalt
