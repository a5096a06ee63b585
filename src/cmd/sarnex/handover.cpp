/*
 * Stages the Sarnex hand-over files in a host's shared folder and removes them after the
 * deployment. SendSharedInfoToRemote first writes the PFX password to a local staging file. For
 * the local host it copies files with cp, removing any old file first and setting modes
 * afterwards. For a remote host it creates the folder, chowns it to the SSH user and that user's
 * primary group, and copies with scp and explicit modes. CleanupPostDeploy decides whether to
 * remove the image archive from CurrentDeployState, so that state must be set before it runs.
 */
#include "cmd/sarnex/handover.h"

#include "cmd/kit/sharedInfo.h"
#include "cmd/kit/stagingFile.h"
#include "common/format.h"
#include "constants/products.h"
#include "logging/logging.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/shellQuote.h"
#include "quarnLib/url.h"

namespace quarn::cmd::sarnex {

using logging::FileLogger;
using logging::MainLogger;

namespace {

std::string q(const std::string& s) {
  return lib::ShellQuote(s);
}

// A copy on the workstation itself: a new file (an old one is removed first), then
// its mode, so a secret never lies readable by others for a moment.
Error copyLocal(lib::Client& client, const lib::ContainerHost& host, const std::string& from,
                const std::string& to, const char* mode) {
  // The result of rm is ignored because the target may not exist. Removing it makes cp create a
  // new file under umask 077 instead of reusing an old file's mode. chmod then sets the final
  // mode, for example 0644 so proxy.pac becomes readable.
  client.ExecCmd(lib::GetRmCommand(host) + " -f " + q(to));
  return client.ExecCmd("umask 077 && " + lib::GetCpCommand(host) + " " + q(from) + " " + q(to) + " && " +
                        lib::GetFileCommand(host, "chmod") + " " + mode + " " + q(to));
}

}  // namespace

// One state per process, shared by the deploy command, the hand-over and the clean-up.
product::DeployState& CurrentDeployState() {
  static product::DeployState s;
  return s;
}

Error SendSharedInfoToRemote(lib::Client& client, const std::string& pacFile, const std::string& pfxFile,
                             const lib::Vantor& vantor, const lib::ContainerHost& host) {
  StagingFile staging(InstallDirPath(".shared"));
  if (Error err = staging.Create()) {
    MainLogger().Error().Err(err).Msg("Unable to create shared file during deployment");
    return err;
  }
  if (Error err = staging.Write(vantor.BasicAuth.Password)) {
    MainLogger().Error().Err(err).Msg("Unable to write to shared file during deployment");
    return err;
  }

  const std::string shared = product::SharedFolder(host);
  const std::string conf = shared + "/" + SharedInfoFileName;
  const std::string pac = shared + "/" + PacFileName;
  const std::string pfx = shared + "/" + PfxFileName;
  const bool pacIsURL = lib::IsURL(pacFile).IsURL;

  // The local branch returns here and never changes ownership of the shared folder.
  if (host.IsLocalHost) {
    FileLogger().Info().Msg("Created shared folder in local host");
    if (Error err = client.ExecCmd(lib::GetMkdirCommand(host) + " -p " + q(shared))) {
      MainLogger().Error().Err(err).Msg("Unable to create shared directory at local host during deployment");
      return err;
    }
    if (Error err = copyLocal(client, host, staging.path(), conf, "0600")) {
      MainLogger().Error().Err(err).Msg("Unable to copy shared file in localhost");
      return err;
    }
    if (!pacIsURL) {
      if (Error err = copyLocal(client, host, pacFile, pac, "0644")) {
        MainLogger().Error().Err(err).Msgf("Unable to copy %s during deployment", pac);
        return err;
      }
    }
    if (Error err = copyLocal(client, host, pfxFile, pfx, "0600")) {
      MainLogger().Error().Err(err).Msgf("Unable to copy %s during deployment", pfx);
      return err;
    }
    return Error();
  }

  FileLogger().Debug().Msgf("Copying shared file to remote host: %s", host.Address);
  if (Error err = client.ExecCmd(lib::GetMkdirCommand(host) + " -p " + q(shared))) {
    MainLogger().Error().Err(err).Msg("Unable to create shared directory at remote host during deployment");
    return err;
  }
  // A failed group lookup stops the hand-over before any file is copied.
  Result<std::string> group = lib::GetPrimaryGroup(client, host.SSHUser);
  if (!group.ok()) {
    MainLogger()
        .Error()
        .Err(group.error())
        .Msgf("Error while fetching primary group for user %s", host.SSHUser);
    return Wrap(Sprintf("failed to fetch primary group for user %s", host.SSHUser), group.error());
  }
  // "user:group" is quoted as a single argument.
  const std::string chown =
      lib::GetChownCommand(host) + " " + q(host.SSHUser + ":" + *group) + " " + q(shared);
  if (Error err = RunSharedFolderChown(client, chown)) return err;

  struct Copy {
    std::string from, to;
    unsigned mode;
    bool skip;
  };
  // Copies run in the order quarn.conf, proxy.pac, api.p12. The first failure returns and leaves
  // the earlier copies in place until CleanupPostDeploy runs.
  for (const Copy& c :
       {Copy{staging.path(), conf, lib::SecretFileMode, false},
        Copy{pacFile, pac, lib::DefaultFileMode, pacIsURL}, Copy{pfxFile, pfx, lib::SecretFileMode, false}}) {
    if (c.skip) continue;
    if (Error err = client.ScpCopy(c.from, c.to, false, c.mode)) {
      MainLogger().Error().Err(err).Msgf("Unable to scp shared file %s during deployment", c.to);
      return err;
    }
  }
  return Error();
}

// Each removal is attempted on its own. The archive copy is removed only when the image was not
// pulled from a registry.
void CleanupPostDeploy(lib::Client& client, const lib::ContainerHost& host) {
  const std::string shared = product::SharedFolder(host);
  if (!CurrentDeployState().imageFromRegistry)
    lib::RemoveRemoteFilesCopied(client, shared + "/tmp/" + constants::FindProduct("sarnex")->archiveCopy);
  lib::RemoveRemoteFilesCopied(client, shared + "/" + SharedInfoFileName);
  lib::RemoveRemoteFilesCopied(client, shared + "/" + PfxFileName);
  lib::RemoveRemoteFilesCopied(client, shared + "/" + PacFileName);
}

// The Vantor password is not among the logged values.
void LogManifestDetails(const manifest::sarnex::Manifest& m) {
  FileLogger().Info().Msgf("Container Image: %s", m.GetSarnexImageName());
  FileLogger().Info().Msgf("Halvery Vantor API Server: %s", m.Vantor.APIHost);
  FileLogger().Info().Msgf("Halvery Vantor Organization Group: %s", m.Vantor.GroupID);
  FileLogger().Info().Msgf("Halvery Vantor Ferrow Config Id: %s", m.Vantor.FerrowConfigId);
  FileLogger().Info().Msgf("Sarnex Log Level: %s", m.Sarnex.LogLevel);
  FileLogger().Info().Msgf("Sarnex PAC Port: %s", m.Sarnex.Port);
  FileLogger().Info().Msgf("Sarnex Capture Proxy Auth: %s", m.Sarnex.CaptureProxyAuth);
}

}  // namespace quarn::cmd::sarnex
