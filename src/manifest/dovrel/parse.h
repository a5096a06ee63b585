// The Dovrel manifest package: reading and validation of a manifest file, the
// read-time version gate and the upgrade of init --update. Includes the records,
// conversions and template of dovrel/manifest.h, so this one header is the
// package's whole interface.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "common/error.h"
#include "manifest/dovrel/manifest.h"
#include "manifest/validate.h"

namespace quarn::manifest::dovrel {

// Keys that must carry no value on their own line (the line pre-check).
const std::set<std::string>& DovrelSectionKeys();

// Reads, pre-checks, version-checks, decodes strictly and validates the manifest at
// `path`; sets each host's IsLocalHost. Turns on GlobalDirGiven and CredsGiven.
Result<Manifest> Parse(const std::string& path);

// The declarative rules plus ValidateDovrelHost; the first failure as
// "Incorrect data in manifest: " and its message.
Error ValidateManifest(const Manifest& m);

// The read-time version gate (outdated, error): a Dovrel manifest is never outdated;
// 3.1 and 4.0 get a notice naming init -u.
Result<bool> IsUpgradeNeeded(const std::string& bytes, const std::string& path);

// init --update: re-renders the manifest with the program version after a backup.
// There is no older layout to convert: a 3.0 manifest is left as it is. The result's
// Version is empty when nothing was written.
Result<Manifest> CheckForUpgrade(const std::string& bytes, const std::string& path, bool removeComments);

// The host rule (exposed for tests).
void ValidateDovrelHost(const DovrelHost& host, FailureReporter& report);

}  // namespace quarn::manifest::dovrel
