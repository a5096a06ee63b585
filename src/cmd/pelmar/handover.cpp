/*
 * Carries out the Pelmar hand-over to a host over an already open client. ManageSetupScript fills
 * the built-in set-up script. It then either runs it through executeSetupScript (staged locally,
 * copied to <shared>/tmp, confirmed, executed) or leaves it in /tmp/script through
 * prepareSetupScript, which is the road PrepareNoSudoHost takes. SendSharedInfoToRemote renders
 * input-config.json into a local staging file and moves it into <shared>/pelmar/launcher. The
 * process-wide DeployState decides whether prompts are skipped and whether CleanupPostDeploy has
 * an image archive to remove.
 */
#include "cmd/pelmar/handover.h"

#include <ostream>

#include <nlohmann/json.hpp>

#include "common/console.h"
#include "common/format.h"
#include "common/strings.h"
#include "constants/constants.h"
#include "constants/products.h"
#include "logging/logging.h"
#include "manifest/deployValues.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd::pelmar {

using logging::FileLogger;
using logging::MainLogger;

namespace {

// Matched verbatim with its quotes, so FillSetupScript swaps the whole BASE_DIR assignment and not
// just the placeholder token.
constexpr const char* kBasePlaceholder = "BASE_DIR=\"HOST_WORKING_DIR_PLACEHOLDER/var/lib/quarn/pelmar\"";
// Owner and mode that settle() in SendSharedInfoToRemote gives input-config.json. The owner is set
// only when file operations may use sudo.
constexpr const char* kConfigOwner = "usrpelmar:users";
constexpr const char* kConfigMode = "0640";

// Decides in CleanupPostDeploy whether a prepared script in /tmp/script may exist and should be
// removed.
bool noSudoHost(const lib::ContainerHost& host) {
  return lib::SetupScriptWithoutSudo(host.Permissions);
}

// Every path and user name placed into a shell command in this file goes through this quoting.
std::string q(const std::string& s) {
  return lib::ShellQuote(s);
}

// Copies the script into <shared>/tmp on the host and runs it there. The folder is made with sudo
// and then handed to the SSH user so the copy can write into it. A failed chown is only logged,
// and the copy may fail later. A local host gets a sudo cp and runs without any prompt. A remote
// host is asked first unless yes is set.
Error executeSetupScript(lib::Client& client, const std::string& localScript,
                         const lib::ContainerHost& host) {
  const std::string tmp = product::SharedFolder(host) + "/tmp";
  if (Error err = client.ExecCmd("sudo mkdir -p " + q(tmp))) {
    return Wrap(Sprintf("failed to create remote directory %s", tmp), err);
  }
  if (Error err = client.ExecCmd("sudo chown " + q(host.SSHUser) + " " + q(tmp))) {
    MainLogger().Warn().Err(err).Msgf("Unable to change ownership of %s, continuing", tmp);
  }
  const std::string target = tmp + "/custom_script.sh";

  // Local host: no scp and no question. The script is copied and run at once.
  if (host.IsLocalHost) {
    FileLogger().Debug().Msg("Setting up script for localhost");
    if (Error err = client.ExecCmd("sudo cp " + q(localScript) + " " + q(target))) {
      return Wrap("failed to copy script in localhost", err);
    }
    if (Error err = client.ExecScript(target)) return Wrap("failed to execute script on localhost", err);
    MainLogger().Info().Msg("Setup script executed successfully on localhost");
    return Error();
  }

  FileLogger().Debug().Msgf("Copying setup script to remote host %s at %s", host.Address, target);
  if (Error err = client.ScpCopy(localScript, target, false, 0700)) {
    return Wrap("failed to copy script to remote host", err);
  }
  if (Error err = client.ExecCmd("sudo chmod +x " + q(target))) {
    MainLogger().Warn().Err(err).Msg("Failed to make script executable");
  }
  // The question is skipped once `--yes` set the yes flag. On a refusal the copied script is
  // removed before the error returns, so nothing runnable stays in <shared>/tmp.
  if (!CurrentDeployState().yes) {
    MainLogger().Info().Msgf("Setup script will be executed on %s", host.Address);
    if (!PromptUserToContinue(host.Address)) {
      lib::RemoveRemoteFilesCopied(client, target);
      return NewError(Sprintf("deployment cancelled by user for host %s", host.Address));
    }
  }
  // Puts a line break between the prompt or logs and the script's own output.
  console::Out() << "\n" << std::flush;
  MainLogger().Info().Msgf("Executing setup script on %s...", host.Address);
  if (Error err = client.ExecScript(target)) {
    return Wrap(Sprintf("failed to execute setup script on %s", host.Address), err);
  }
  MainLogger().Info().Msgf("Setup script executed successfully on %s", host.Address);
  return Error();
}

// Leaves the script at PreparedScriptPath without running it. No step here uses sudo: the folder
// comes from the user's own helper, and both the copy and the chmod u+x run as the SSH user, which
// a host that forbids sudo allows. A failed chmod only warns, since the administrator is told to
// run the script and can chmod it by hand.
Error prepareSetupScript(lib::Client& client, const std::string& localScript,
                         const lib::ContainerHost& host) {
  if (Error err = product::PrepareOwnScriptFolder(client, PreparedScriptFolder)) {
    return Wrap("failed to create /tmp/script directory", err);
  }
  const std::string target = PreparedScriptPath;
  if (host.IsLocalHost) {
    FileLogger().Debug().Msg("Setting up script for localhost");
    // The folder is the user's own: the copy is made by the user, with sudo or not.
    if (Error err = client.ExecCmd("cp " + q(localScript) + " " + q(target))) {
      return Wrap("failed to copy script in localhost", err);
    }
    return Error();
  }
  FileLogger().Debug().Msgf("Copying setup script to remote host %s at %s", host.Address, target);
  if (Error err = client.ScpCopy(localScript, target, false, 0700)) {
    return Wrap("failed to copy script to remote host", err);
  }
  if (Error err = client.ExecCmd("chmod u+x " + q(target))) {
    MainLogger().Warn().Err(err).Msg("Could not make script executable, manual chmod may be needed");
  }
  MainLogger().Info().Msgf("Setup script prepared at %s for manual execution", target);
  return Error();
}

}  // namespace

// A function-local static: made on first call, shared by every caller and never reset between
// hosts.
product::DeployState& CurrentDeployState() {
  static product::DeployState s;
  return s;
}

std::string BaseFolder(const lib::ContainerHost& host) {
  return product::SharedFolder(host) + "/pelmar";
}

// Each value is escaped for a double-quoted bash string and put in at the first occurrence of its
// placeholder only. Later occurrences stay as they are.
std::string FillSetupScript(const std::string& baseFolder, const std::string& sshUser,
                            const std::string& apiPort) {
  std::string text = product::HostSetupScript(constants::PelmarSetupScriptName);
  text = product::ReplaceFirst(text, kBasePlaceholder,
                               "BASE_DIR=\"" + product::DoubleQuotedBody(baseFolder) + "\"");
  text = product::ReplaceFirst(text, "SSH_USER_PLACEHOLDER", product::DoubleQuotedBody(sshUser));
  text = product::ReplaceFirst(text, "API_PORT_PLACEHOLDER", product::DoubleQuotedBody(apiPort));
  return text;
}

// With execute on, the script goes into a staging file at <InstallDir>/.shared and
// executeSetupScript runs it. With execute off, it is written to InstallDir/PreparedScriptName
// with mode 0755 and prepareSetupScript ships it without running it.
Error ManageSetupScript(lib::Client& client, const std::string& apiPort, bool execute,
                        const lib::ContainerHost& host) {
  const std::string script = FillSetupScript(BaseFolder(host), host.SSHUser, apiPort);
  if (execute) {
    StagingFile local(InstallDirPath(".shared"));
    // Create must succeed before Write. Both failures give the same message.
    if (Error err = local.Create()) return Wrap("failed to create local setup script", err);
    if (Error err = local.Write(script)) return Wrap("failed to create local setup script", err);
    return executeSetupScript(client, local.path(), host);
  }
  const std::string prepared = InstallDirPath(PreparedScriptName);
  if (Error err = WriteLocalFile(prepared, script, 0755)) {
    return Wrap("failed to create local setup script", err);
  }
  return prepareSetupScript(client, prepared, host);
}

// Loops until the answer, trimmed and lower-cased, is y or yes (true) or n, no or empty (false). A
// failed read counts as empty, so closed input cancels instead of looping. Example: " YES "
// becomes "yes" and continues; "maybe" prints the hint and asks again.
bool PromptUserToContinue(const std::string& address) {
  for (;;) {
    console::Out() << "Continue deployment (y/N): " << std::flush;
    Result<std::string> line = console::ReadLine();
    std::string answer = line.ok() ? TrimSpace(*line) : "";
    // Only ASCII A to Z are folded. Every other byte passes through unchanged.
    for (char& c : answer) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (answer == "y" || answer == "yes") {
      FileLogger().Info().Msgf("User chose to continue deployment for host %s", address);
      return true;
    }
    if (answer.empty() || answer == "n" || answer == "no") {
      FileLogger().Info().Msgf("User chose to cancel deployment for host %s", address);
      return false;
    }
    console::Out() << "Please enter 'y' for yes or 'n' for no.\n" << std::flush;
  }
}

// A failure to prepare the script is only warned about, and the deployment still goes through the
// question. On success the administrator is shown the sudo command for PreparedScriptPath. After
// consent, any input-config.json in the host working dir is removed and the result of that rm is
// ignored.
Error PrepareNoSudoHost(lib::Client& client, const std::string& apiPort, const lib::ContainerHost& host) {
  if (Error err = ManageSetupScript(client, apiPort, false, host)) {
    MainLogger().Warn().Err(err).Msgf(
        "Failed to prepare setup script for host %s, continuing with deployment", host.Address);
  } else {
    MainLogger().Warn().Msgf("⚠️  Host %s requires manual setup (NoSudo file operations):", host.Address);
    MainLogger().Info().Msgf("Run setup script: sudo %s", PreparedScriptPath);
  }
  if (!CurrentDeployState().yes && !PromptUserToContinue(host.Address)) {
    // A refusal cleans up the archive copy and the prepared script before the error goes back.
    CleanupPostDeploy(client, host);
    return NewError(Sprintf("Deployment cancelled by user for host %s", host.Address));
  }
  client.ExecCmd("rm -f " + q(host.HostWorkingDir + "/" + InputConfigFileName));
  return Error();
}

// Delegates to manifest::PelmarInputConfigJSON and returns its Result untouched.
Result<std::string> InputConfigJSON(const std::string& trustedCerts, const lib::Vantor& vantor) {
  return manifest::PelmarInputConfigJSON(trustedCerts, vantor);
}

// A render error passes through unwrapped. Only a write failure gets the "failed to write JSON
// file" prefix.
Error CreateInputJson(StagingFile& file, const std::string& trustedCerts, const lib::Vantor& vantor) {
  Result<std::string> text = InputConfigJSON(trustedCerts, vantor);
  if (!text.ok()) return text.error();
  if (Error err = file.Write(*text)) return Wrap("failed to write JSON file", err);
  FileLogger().Debug().Msg("JSON file created successfully");
  return Error();
}

// Renders the file into <InstallDir>/.input_config, then places it at
// <shared>/pelmar/launcher/input-config.json. A local host copies straight from the staging file.
// A remote host first gets it by scp into <shared>/tmp and copies it on from there. Either way a
// stale target is removed first and settle() sets owner and mode afterwards. Only failures to
// create, render, scp or make the final copy stop the function. Directory and permission failures
// only warn.
Error SendSharedInfoToRemote(lib::Client& client, const std::string& trustedCerts, const lib::Vantor& vantor,
                             const lib::ContainerHost& host) {
  StagingFile staging(InstallDirPath(".input_config"));
  if (Error err = staging.Create()) {
    MainLogger().Error().Err(err).Msg("Unable to create shared file during deployment");
    return err;
  }
  if (Error err = CreateInputJson(staging, trustedCerts, vantor)) {
    return Wrap("failed to create input config JSON", err);
  }

  const std::string launcher = BaseFolder(host) + "/launcher";
  const std::string target = launcher + "/" + InputConfigFileName;
  // With NoSudo file operations the file keeps the SSH user as owner, because chown needs sudo and
  // is skipped.
  const bool ownFiles = host.Permissions.FileOperations.NoSudo;

  // Owner, group and mode of the file in place: the container's user reads it.
  auto settle = [&]() {
    if (!ownFiles) {
      if (Error err = client.ExecCmd("sudo chown " + std::string(kConfigOwner) + " " + q(target))) {
        MainLogger().Warn().Err(err).Msg("Unable to set ownership of config file, continuing anyway");
      }
    }
    if (Error err =
            client.ExecCmd(lib::GetFileCommand(host, "chmod") + " " + kConfigMode + " " + q(target))) {
      MainLogger().Warn().Err(err).Msg("Unable to set ownership of config file, continuing anyway");
    }
  };

  if (host.IsLocalHost) {
    if (Error err = client.ExecCmd(lib::GetMkdirCommand(host) + " -p " + q(launcher))) {
      MainLogger().Warn().Err(err).Msgf("Unable to create target directory %s, continuing anyway", launcher);
    }
    // The old file goes first, because after an earlier settle() it may belong to usrpelmar with
    // mode 0640 and resist being overwritten. The result is ignored since the file is often
    // absent.
    client.ExecCmd(lib::GetRmCommand(host) + " -f " + q(target));
    if (Error err = client.ExecCmd(lib::GetCpCommand(host) + " " + q(staging.path()) + " " + q(target))) {
      MainLogger().Error().Err(err).Msg("Unable to copy shared file in localhost");
      return err;
    }
    settle();
    return Error();
  }

  FileLogger().Debug().Msgf("Copying input-config.json file to remote host: %s", host.Address);
  // The copy waits in the shared folder of the SSH user, never in the host's /tmp.
  const std::string tmp = product::SharedFolder(host) + "/tmp";
  // Results are ignored here. A missing folder or a wrong owner shows up as the scp error below.
  client.ExecCmd(lib::GetMkdirCommand(host) + " -p " + q(tmp));
  if (!ownFiles) client.ExecCmd("sudo chown " + q(host.SSHUser) + " " + q(tmp));
  const std::string tmpCopy = tmp + "/" + InputConfigFileName;
  if (Error err = client.ScpCopy(staging.path(), tmpCopy, false, lib::SecretFileMode)) {
    MainLogger().Error().Err(err).Msg("Unable to scp shared file to system tmp during deployment");
    return err;
  }
  // Guard for the tmp copy. It is declared only after the scp succeeded, so it covers every return
  // that follows.
  product::RemoteCopyRemover removeCopy{client, tmpCopy};

  if (Error err = client.ExecCmd(lib::GetMkdirCommand(host) + " -p " + q(launcher))) {
    MainLogger().Warn().Err(err).Msgf("Unable to create target directory %s, continuing anyway", launcher);
  }
  client.ExecCmd(lib::GetRmCommand(host) + " -f " + q(target));
  if (Error err = client.ExecCmd(lib::GetCpCommand(host) + " " + q(tmpCopy) + " " + q(target))) {
    MainLogger().Error().Err(err).Msg("Unable to copy shared file from system tmp to target location");
    return err;
  }
  settle();
  return Error();
}

// The archive copy in <shared>/tmp exists only when the image did not come from a registry, hence
// the check. On a no-sudo host the prepared script and its folder go too. rmdir removes only an
// empty folder, and `|| true` keeps a non-empty or missing one from counting as an error.
void CleanupPostDeploy(lib::Client& client, const lib::ContainerHost& host) {
  if (!CurrentDeployState().imageFromRegistry) {
    lib::RemoveRemoteFilesCopied(
        client, product::SharedFolder(host) + "/tmp/" + constants::FindProduct("pelmar")->archiveCopy);
  }
  if (noSudoHost(host)) {
    if (Error err = client.ExecCmd(std::string("rm -f ") + PreparedScriptPath)) {
      FileLogger().Debug().Err(err).Msgf("Unable to remove setup script file: %s", PreparedScriptPath);
    }
    if (Error err = client.ExecCmd("rmdir /tmp/script 2>/dev/null || true")) {
      FileLogger().Debug().Err(err).Msg("Unable to remove script directory: /tmp/script");
    }
  }
}

void LogManifestDetails(const manifest::pelmar::Manifest& m) {
  FileLogger().Info().Msgf("Container Image: %s", m.GetPelmarImageName());
}

}  // namespace quarn::cmd::pelmar
