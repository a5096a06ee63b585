/*
 * Prepares a host for the dovrel container and hands it its configuration. SendSharedInfoToRemote
 * is the main path. On hosts where the set-up script may use sudo, it first runs
 * SetupRemoteHostForDovrel, which fills the script with the host's base folder and user and runs
 * it there. It then makes sure the shared tmp folder exists, writes the config properties to a
 * local staging file, and places them in the base folder through placeConfigFile; remote hosts get
 * a scp copy in tmp first. The secret-volume helpers, post-deploy cleanup and manifest logging
 * serve the product's other hooks, and CurrentDeployState holds the process-wide flags they read.
 */
#include "cmd/dovrel/handover.h"

#include <cstdlib>

#include "cmd/kit/sharedInfo.h"
#include "common/format.h"
#include "constants/constants.h"
#include "constants/products.h"
#include "logging/logging.h"
#include "manifest/deployValues.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/quarnLib.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd::dovrel {

using logging::FileLogger;
using logging::MainLogger;

namespace {

// The exact assignment line in the set-up script that FillSetupScript replaces with the host's
// base folder.
constexpr const char* kBasePlaceholder = "BASE_DIR=\"/var/lib/quarn/dovrel\"";
// The owner and mode given to the placed config file; the chown is skipped when file operations
// run without sudo.
constexpr const char* kConfigOwner = "dovrel-user:dovrel-group";
constexpr const char* kConfigMode = "0640";

// Every path placed in a shell line goes through ShellQuote, so a name with blanks or quotes stays
// one word.
std::string q(const std::string& s) {
  return lib::ShellQuote(s);
}

// A failed chmod is logged as a warning and does not fail the placement.
void setConfigMode(lib::Client& client, const lib::ContainerHost& host, const std::string& target) {
  if (Error err = client.ExecCmd(lib::GetFileCommand(host, "chmod") + " " + kConfigMode + " " + q(target))) {
    MainLogger().Warn().Err(err).Msgf("Unable to set the mode of %s", target);
  }
}

// Replaces `target` with a copy of `source` (both on the host), gives it to the
// config owner unless the user owns the files, and sets its mode. `copyFailedText`
// is logged when the copy fails.
Error placeConfigFile(lib::Client& client, const lib::ContainerHost& host, const std::string& source,
                      const std::string& target, const char* copyFailedText) {
  // The old target is removed first and the result ignored; with -f a missing file is no error, so
  // a first deployment passes.
  client.ExecCmd(lib::GetRmCommand(host) + " -f " + q(target));
  if (Error err = client.ExecCmd(lib::GetCpCommand(host) + " " + q(source) + " " + q(target))) {
    MainLogger().Error().Err(err).Msg(copyFailedText);
    return err;
  }
  // The chown to the service owner needs sudo, so it runs only when file operations use sudo.
  if (!host.Permissions.FileOperations.NoSudo) {
    if (Error err = client.ExecCmd(std::string("sudo chown ") + kConfigOwner + " " + q(target))) {
      MainLogger().Error().Err(err).Msg("Unable to chown shared file on remote host");
      return err;
    }
  }
  setConfigMode(client, host, target);
  return Error();
}

void warnSetupNeedsSudo(const lib::ContainerHost& host) {
  MainLogger().Warn().Msgf(
      "⚠️  Host %s: Sudo permissions for 'system' and 'file_operations' are required to run the setup "
      "script. Deployment may fail.",
      host.Address);
}

}  // namespace

// One state for the process. ConfirmNoSudoHost reads its yes flag and CleanupPostDeploy reads its
// imageFromRegistry flag.
product::DeployState& CurrentDeployState() {
  static product::DeployState s;
  return s;
}

std::string BaseFolder(const lib::ContainerHost& host) {
  return product::SharedFolder(host) + "/dovrel";
}

bool IsNoSudoHost(const lib::ContainerHost& host) {
  return lib::SetupScriptWithoutSudo(host.Permissions);
}

// Each replacement changes only the first occurrence. The values go through DoubleQuotedBody
// because they land inside double quotes in the script.
std::string FillSetupScript(const std::string& baseFolder, const std::string& sshUser) {
  std::string text = product::HostSetupScript(constants::DovrelSetupScriptName);
  text = product::ReplaceFirst(text, kBasePlaceholder,
                               "BASE_DIR=\"" + product::DoubleQuotedBody(baseFolder) + "\"");
  return product::ReplaceFirst(text, "SSH_USER_PLACEHOLDER", product::DoubleQuotedBody(sshUser));
}

Error ConfirmNoSudoHost(const lib::ContainerHost& host) {
  warnSetupNeedsSudo(host);
  MainLogger().Warn().Msgf(
      "Please manually copy and run the setup script (%s) on the host: %s before proceeding",
      lib::ToRemotePath(constants::ScriptsDir() + "/" + constants::DovrelSetupScriptName), host.Address);
  // When the deploy state's yes flag is set, the prompt is skipped and the deployment continues
  // after the warnings.
  if (CurrentDeployState().yes) return Error();
  Result<bool> answer = lib::HandleUserPrompt("Do you want to continue deployment on this host? (y/n): ");
  // A failure to read the answer aborts just as a "no" does.
  if (!answer.ok()) {
    MainLogger().Error().Err(answer.error()).Msg("Error reading user input");
    return answer.error();
  }
  if (!*answer) {
    return NewError(
        Sprintf("deployment aborted by user due to lack of sudo permissions on host: %s", host.Address));
  }
  return Error();
}

Result<std::string> ConfigProperties(const lib::Vantor& v) {
  return manifest::DovrelConfigProperties(v);
}

// A failure to render the properties and a failure to write them are both logged once and
// returned.
Error CreateLocalConfigFile(StagingFile& file, const lib::Vantor& vantor) {
  Result<std::string> text = ConfigProperties(vantor);
  Error err = text.ok() ? file.Write(*text) : text.error();
  if (err) {
    MainLogger().Error().Err(err).Msg("Unable to write to shared file during deployment");
    return err;
  }
  FileLogger().Debug().Msg(".input_config local file created successfully");
  return Error();
}

Error SetupRemoteHostForDovrel(lib::Client& client, const lib::ContainerHost& host) {
  // The filled script is staged locally under the install directory before it is copied to the
  // host.
  StagingFile local(InstallDirPath(".shared"));
  if (Error err = local.Create()) {
    MainLogger().Error().Err(err).Msg("Unable to create shared file during deployment");
    return err;
  }
  std::string user = host.SSHUser;
  // On the workstation the script gets the user running the program, or an empty name when USER is
  // unset.
  if (host.IsLocalHost) {
    const char* env = std::getenv("USER");
    user = env ? env : "";
  }
  if (Error err = local.Write(FillSetupScript(BaseFolder(host), user))) {
    MainLogger().Error().Err(err).Msg("Unable to write to shared file during deployment");
    return err;
  }
  const std::string tmp = product::SharedFolder(host) + "/tmp";
  const std::string target = tmp + "/custom_script.sh";

  // The local path copies with sudo cp into the tmp folder and needs no chown. The remote path
  // below uses scp, which writes as the SSH user.
  if (host.IsLocalHost) {
    FileLogger().Debug().Msg("Copying setup script file in localhost and executing");
    if (Error err = client.ExecCmd("sudo mkdir -p " + q(tmp))) {
      MainLogger().Error().Err(err).Msg("Unable to create shared directory at remote host during deployment");
      return err;
    }
    if (Error err = client.ExecCmd("sudo cp " + q(local.path()) + " " + q(target))) {
      MainLogger().Error().Err(err).Msg("Unable to copy shared file in localhost");
      return err;
    }
    if (Error err = client.ExecScript(target)) {
      MainLogger().Error().Err(err).Msg("Unable to execute script on localhost");
      return err;
    }
    return Error();
  }

  FileLogger().Debug().Msgf("Copying setup script file to remote host: %s", host.Address);
  if (Error err = client.ExecCmd("sudo mkdir -p " + q(tmp))) {
    MainLogger().Error().Err(err).Msg("Unable to create shared directory at remote host during deployment");
    return err;
  }
  // The tmp folder was made with sudo, so it is handed to the SSH user before scp writes into it.
  const std::string chown = "sudo chown " + q(host.SSHUser) + " " + q(tmp);
  if (Error err = RunSharedFolderChown(client, chown)) return err;
  // Mode 0700 lets only the owner read and run the copied script.
  if (Error err = client.ScpCopy(local.path(), target, false, 0700)) {
    MainLogger().Error().Err(err).Msg("Unable to scp shared file during deployment");
    return err;
  }
  if (Error err = client.ExecScript(target)) {
    MainLogger().Error().Err(err).Msgf("Unable to run script on host: %s.", host.Address);
    return err;
  }
  return Error();
}

Error SendSharedInfoToRemote(lib::Client& client, const lib::Vantor& vantor, const lib::ContainerHost& host) {
  // When the set-up script cannot use sudo, the host only gets warnings, and the config is still
  // copied.
  if (IsNoSudoHost(host)) {
    warnSetupNeedsSudo(host);
    MainLogger().Warn().Msgf("Deployment might fail if the setup script was not run on the remote host: %s",
                             host.Address);
  } else if (Error err = SetupRemoteHostForDovrel(client, host)) {
    return err;
  }

  const std::string tmp = product::SharedFolder(host) + "/tmp";
  // A failed check stops the hand-over; a folder that is merely missing is created.
  Result<bool> exists = lib::CheckIfRemoteDirExists(client, tmp);
  if (!exists.ok()) {
    return Errorf(
        "failed to check if shared folder exists in remote host (%s): %w. Cannot copy the input config file",
        host.Address, exists.error());
  }
  if (!*exists) {
    FileLogger().Info().Msgf("Shared folder %s does not exist in remote host. Creating it..", tmp);
    if (Error err = lib::CreateRemoteDir(client, tmp, host)) {
      return Errorf(
          "failed to create shared folder in remote host (%s): %w. Cannot copy the input config file",
          host.Address, err);
    }
    // A chown failure here is only logged, and the config copy below is still attempted.
    if (Error err = client.ExecCmd(lib::GetChownCommand(host) + " " + q(host.SSHUser) + " " + q(tmp))) {
      MainLogger().Error().Err(err).Msgf("Unable to chown shared folder %s to ssh user %s", tmp,
                                         host.SSHUser);
    }
  }

  StagingFile staging(InstallDirPath(".input_config"));
  if (Error err = staging.Create()) {
    MainLogger().Error().Err(err).Msg("Unable to create shared file during deployment");
    return err;
  }
  if (Error err = CreateLocalConfigFile(staging, vantor)) return err;

  // Local hosts copy straight from the staging file to this target; remote hosts go through tmp
  // first.
  const std::string target = BaseFolder(host) + "/" + ConfigFileName;

  if (host.IsLocalHost) {
    return placeConfigFile(client, host, staging.path(), target, "Unable to copy shared file in localhost");
  }

  FileLogger().Debug().Msgf("Copying config.properties file to remote host: %s", host.Address);
  const std::string tmpCopy = tmp + "/" + ConfigFileName;
  // The copy in tmp gets SecretFileMode from the start, because it holds the config properties
  // until placeConfigFile copies it into place.
  if (Error err = client.ScpCopy(staging.path(), tmpCopy, false, lib::SecretFileMode)) {
    MainLogger().Error().Err(err).Msg("Unable to scp shared file during deployment");
    return err;
  }
  // Created only after a successful scp, so it names a copy that exists on the host.
  product::RemoteCopyRemover removeCopy{client, tmpCopy};

  return placeConfigFile(client, host, tmpCopy, target,
                         "Unable to move shared file to target location on remote host");
}

Error CreateDovrelSecretVolume(lib::Client& client, const lib::ContainerHost& host) {
  const std::string docker = lib::GetDockerCommand(host);
  // The inspect output is discarded and only its exit status counts. A volume that already exists
  // is reused, so a repeated deploy does not fail here.
  const std::string inspect = docker + " volume inspect " + SecretVolumeName + " >/dev/null 2>&1";
  FileLogger().Info().Msgf("Running docker command: %s", inspect);
  if (!client.ExecCmdWithResult(inspect).error) {
    FileLogger().Info().Msgf("Dovrel secret volume %s already exists on host %s", SecretVolumeName,
                             host.Address);
    return Error();
  }
  const std::string create = docker + " volume create " + SecretVolumeName;
  FileLogger().Info().Msgf("Running docker command: %s", create);
  // The command output is kept so the error log can show it.
  lib::CmdResult res = client.ExecCmdWithResult(create);
  if (res.error) {
    MainLogger().Error().Err(res.error).Msgf("Failed to create Dovrel secret volume on host %s: %s",
                                             host.Address, res.output);
    return res.error;
  }
  FileLogger().Info().Msgf("Dovrel secret volume %s created successfully on host %s", SecretVolumeName,
                           host.Address);
  return Error();
}

Error DeleteDovrelSecretVolume(lib::Client& client, const lib::ContainerHost& host) {
  const std::string cmd = lib::GetDockerCommand(host) + " volume rm " + SecretVolumeName;
  FileLogger().Info().Msgf("Running docker command: %s", cmd);
  lib::CmdResult res = client.ExecCmdWithResult(cmd);
  if (res.error) {
    MainLogger().Error().Err(res.error).Msgf("Failed to delete Dovrel secret volume on host %s",
                                             host.Address);
    return res.error;
  }
  FileLogger().Info().Msgf("Dovrel secret volume %s deleted successfully on host %s", SecretVolumeName,
                           host.Address);
  return Error();
}

void CleanupPostDeploy(lib::Client& client, const lib::ContainerHost& host) {
  // The copied image archive in tmp is removed only when the image did not come from a registry.
  if (!CurrentDeployState().imageFromRegistry) {
    lib::RemoveRemoteFilesCopied(
        client, product::SharedFolder(host) + "/tmp/" + constants::FindProduct("dovrel")->archiveCopy);
  }
}

// Writes only to the file logger.
void LogManifestDetails(const manifest::dovrel::Manifest& m) {
  FileLogger().Info().Msgf("Container Image: %s", m.GetDovrelImageName());
  FileLogger().Info().Msgf("Vantor URL: %s", m.Vantor.URL);
  FileLogger().Info().Msgf("Vantor API Port: %s", m.Vantor.ApiPort);
  FileLogger().Info().Msgf("Dovrel Endpoint address: %s", m.Vantor.DovrelEndpointAddress);
}

}  // namespace quarn::cmd::dovrel
