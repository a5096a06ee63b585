// Reading of the Ferrow manifest: line pre-check, version gate, strict decoding,
// workstation detection, file and port tests, declarative and record-level
// validation, subnet tests.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "common/error.h"
#include "manifest/manifest.h"
#include "manifest/validate.h"

namespace quarn::manifest {

// The section keys given to the line pre-check: keys that must carry no value on their own line.
const std::set<std::string>& FerrowSectionKeys();

// Reads, checks and validates the manifest at `path` (relative or absolute).
// Turns on GlobalDirGiven and CredsGiven (and, through validation, BasicAuthGiven).
Result<Manifest> Parse(const std::string& path);

// The declarative rules plus the host and administrator rules; the first failure
// as "Incorrect data in manifest: " and its message.
Error ValidateManifest(const Manifest& m);

// The version gate: (outdated, error). `path` is not used by this manifest.
Result<bool> IsUpgradeNeeded(const std::string& bytes, const std::string& path);

// The subnet rule: each subnet_range a canonical CIDR network, no two overlapping.
Error ValidateCIDRs(const Manifest& m);
// Whether two networks share an address.
bool CheckOverlap(const lib::IPNet& a, const lib::IPNet& b);

// The record-level rules (exposed for tests).
void ValidateFerrowHost(const FerrowHost& host, FailureReporter& report);
void ValidateVantorAdminConfig(const Admin& admin, FailureReporter& report);

// The Ferrow message table of validation failures.
const MessagePolicy& FerrowMessagePolicy();

}  // namespace quarn::manifest
