// Fixed names of the products' manifests, containers and log bundles, the
// program version, and the install layout computed from the executable's folder.
#pragma once

#include <string>

namespace quarn::constants {

inline constexpr const char* FerrowManifestName = "fr_manifest.yml";
inline constexpr const char* FerrowContainerName = "vpnserver";
inline constexpr const char* SarnexManifestName = "sx_manifest.yml";
inline constexpr const char* SarnexContainerName = "sarnex";
inline constexpr const char* SarnexAppDir = "/opt/morvane/ferrow/sarnex/";
inline constexpr const char* SarnexAppName = "sarnex";
inline constexpr const char* OrvaltManifestName = "orvalt_manifest.yml";
inline constexpr const char* OrvaltContainerName = "orvalt";
inline constexpr const char* OrvaltConfigDirName = "orvalt-config";
inline constexpr const char* PelmarManifestName = "pelmar_manifest.yml";
inline constexpr const char* PelmarContainerName = "pelmar";
inline constexpr const char* DovrelManifestName = "dovrel_manifest.yml";
inline constexpr const char* DovrelContainerName = "dovrel";
inline constexpr const char* FerrowSnapBundleName = "ferrow_snap.tar.gz";
inline constexpr const char* FerrowLogBundleName = "vpnserver.log.tar.gz";
inline constexpr const char* SarnexLogBundleName = "sarnex.log.tar.gz";
inline constexpr const char* SarnexAppLogBundleName = "sarnex.tar.gz";
inline constexpr const char* OrvaltLogBundleName = "orvalt-pe.log.tar.gz";
inline constexpr const char* PelmarLogBundleName = "pelmar.log.tar.gz";
inline constexpr const char* DovrelLogBundleName = "dovrel.log.tar.gz";
inline constexpr const char* RemoteTmpSuffix = "/tmp/";
inline constexpr const char* ProgramVersion = "4.0.0.1162";

inline constexpr const char* PelmarSetupScriptName = "setup_host_for_pelmar.sh";
inline constexpr const char* DovrelSetupScriptName = "setup_host_for_dovrel.sh";
inline constexpr const char* PerfTuneScriptName = "perf_tune.sh";
inline constexpr const char* L3VpnScriptName = "enable_l3_vpn.sh";

// The install layout, computed once from /proc/self/exe on first use (empty when
// the executable's path cannot be read).
const std::string& InstallDir();
const std::string& ImagesDir();
const std::string& CertsDir();
const std::string& LogsDir();
const std::string& ScriptsDir();
const std::string& FerrowManifestPath();
const std::string& SarnexManifestPath();
const std::string& OrvaltManifestPath();
const std::string& PelmarManifestPath();
const std::string& DovrelManifestPath();

// The tool's shared folder on a host: `baseDir` joined with "var/lib/quarn",
// backslashes turned into "/", then cleaned lexically (repeated separators and
// "." parts removed, ".." parts resolved). "/root" gives "/root/var/lib/quarn",
// "" gives the relative "var/lib/quarn".
std::string GetSharedFolderAtRemote(const std::string& baseDir);

// Returns when `path` exists (file or folder); otherwise prints a message to
// console::Out() and ends the process with exit status 1.
void CheckIfQuarnInstallPathExists(const std::string& path);

// Test seam: recomputes the layout as if the executable lived in `dir` (an
// empty `dir` gives the empty layout of an unknown executable path). The
// references returned above stay valid; their contents change. Not safe while
// other threads read the layout.
void SetInstallDirForTest(const std::string& dir);

}  // namespace quarn::constants
