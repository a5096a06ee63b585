#include "cmd/orvalt/handover.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cmd/kit/sharedInfo.h"
#include "common/format.h"
#include "constants/constants.h"
#include "constants/products.h"
#include "logging/logging.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd::orvalt {

namespace fs = std::filesystem;
using logging::FileLogger;
using logging::MainLogger;

namespace {

std::string q(const std::string& s) {
  return lib::ShellQuote(s);
}

// The permission bits of a local entry (no set-id or sticky bits).
unsigned modeBits(const fs::file_status& st) {
  return static_cast<unsigned>(st.permissions() & fs::perms::all);
}
std::string octalMode(const fs::file_status& st) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", modeBits(st));
  return text;
}

// Copies the entries of `localDir` (relative path `rel`) below `remoteRoot`: the
// entries in lexical order of their names, each sub-folder made on the host and
// entered where it comes.
Error copyTree(lib::Client& client, const fs::path& localDir, const std::string& rel,
               const std::string& remoteRoot) {
  std::error_code ec;
  std::vector<fs::path> entries;
  fs::directory_iterator it(localDir, ec), end;
  if (ec) return PathError("open", localDir.string(), ec.value());
  for (; it != end; it.increment(ec)) {
    if (ec) return PathError("read", localDir.string(), ec.value());
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });

  for (const fs::path& entry : entries) {
    const std::string relPath =
        rel.empty() ? entry.filename().string() : rel + "/" + entry.filename().string();
    const std::string remotePath = remoteRoot + "/" + relPath;
    FileLogger().Debug().Msgf("relpath:%s, remotePath:%s", relPath, remotePath);
    fs::file_status st = fs::symlink_status(entry, ec);
    if (ec) return PathError("stat", entry.string(), ec.value());
    if (fs::is_symlink(st)) {
      MainLogger().Warn().Msgf("Skipping link %s: links are not copied to the host", entry.string());
      continue;
    }
    const std::string mode = octalMode(st);
    if (fs::is_directory(st)) {
      // Below the SSH user's own host copy: made by that user, with the local folder's mode.
      if (Error err = client.ExecCmd("mkdir -p " + q(remotePath) + " && chmod " + mode + " " + q(remotePath)))
        return err;
      if (Error err = copyTree(client, entry, relPath, remoteRoot)) return err;
      continue;
    }
    if (!fs::is_regular_file(st)) {
      MainLogger().Warn().Msgf("Skipping %s: not a regular file", entry.string());
      continue;
    }
    // A copy keeps the mode of a file already there: the old file goes first, so the
    // new one is made with the local file's mode (a secret stays owner-only).
    if (Error err = client.ExecCmd("rm -f " + q(remotePath))) return err;
    if (Error err = client.ScpCopy(entry.string(), remotePath, false, modeBits(st))) return err;
  }
  return Error();
}

}  // namespace

product::DeployState& CurrentDeployState() {
  static product::DeployState s;
  return s;
}

std::string LocalConfigFolder() {
  return (fs::path(constants::InstallDir()) / ConfigFolderName).string();
}

std::string RemoteConfigFolder(const lib::ContainerHost& host) {
  return product::SharedFolder(host) + "/" + ConfigFolderName;
}

Error ValidatePoliciesJson() {
  const std::string path = (fs::path(LocalConfigFolder()) / PoliciesFileName).string();
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (!ec && fs::exists(st)) return Error();
  if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
    Error err = PathError("stat", path, ENOENT);
    MainLogger().Error().Err(err).Msgf("policies.json file not found in %s", path);
    return NewError("policies.json file not found");
  }
  Error err = PathError("stat", path, ec.value());
  MainLogger().Error().Err(err).Msgf("error checking policies.json file: %s", path);
  return Wrap("error checking policies.json file", err);
}

Error SendSharedInfoToRemote(lib::Client& client, const lib::ContainerHost& host) {
  const std::string shared = product::SharedFolder(host);
  const std::string target = RemoteConfigFolder(host);
  const std::string local = LocalConfigFolder();

  if (host.IsLocalHost) {
    FileLogger().Info().Msg("Created shared folder in local host");
    if (Error err = client.ExecCmd(lib::GetMkdirCommand(host) + " -p " + q(shared))) {
      MainLogger().Error().Err(err).Msg("Unable to create shared directory at local host during deployment");
    }
    // The contents go into the host copy, also when it exists already; every file
    // takes the mode of its local original, also where an older copy is replaced.
    Error err =
        client.ExecCmd(lib::GetMkdirCommand(host) + " -p " + q(target) + " && " + lib::GetCpCommand(host) +
                       " -r --preserve=mode " + q(local + "/.") + " " + q(target + "/"));
    if (err) MainLogger().Error().Err(err).Msg("Unable to copy shared file in localhost");
    return err;
  }

  FileLogger().Debug().Msgf("Copying orvalt-config dir to remote host: %s", host.Address);
  if (Error err = client.ExecCmd(lib::GetMkdirCommand(host) + " -p " + q(target))) {
    MainLogger().Error().Err(err).Msg("Unable to create shared directory at remote host during deployment");
    return err;
  }
  const std::string chown = lib::GetChownCommand(host) + " " + q(host.SSHUser) + " " + q(target);
  if (Error err = RunSharedFolderChown(client, chown)) return err;
  if (Error err = copyTree(client, local, "", target)) {
    MainLogger().Error().Err(err).Msg("Unable to scp shared file during deployment");
    return err;
  }
  return Error();
}

void CleanupPostDeploy(lib::Client& client, const lib::ContainerHost& host) {
  if (!CurrentDeployState().imageFromRegistry) {
    lib::RemoveRemoteFilesCopied(
        client, product::SharedFolder(host) + "/tmp/" + constants::FindProduct("orvalt")->archiveCopy);
  }
}

void LogManifestDetails(const manifest::orvalt::Manifest& m) {
  FileLogger().Info().Msgf("Container Image: %s", m.GetOrvaltImageName());
}

}  // namespace quarn::cmd::orvalt
