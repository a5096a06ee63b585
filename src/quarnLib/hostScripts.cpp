/*
 * Runs set-up scripts on hosts through their Client's command methods. On an SSH host, a shipped
 * script is checked locally, copied into the shared folder's tmp folder, run with carriage returns
 * stripped and made executable, then removed. On the local host, scripts run in place. Custom and
 * cleanup scripts are expected to be on the host already. Each is made executable, run under sudo
 * and then deleted. Paths are always passed through ShellQuote before they are joined into a
 * command line.
 */
#include "quarnLib/hostScripts.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "common/format.h"
#include "common/strings.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/localClient.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/shellQuote.h"
#include "quarnLib/sshClient.h"

namespace quarn::lib {

using logging::FileLogger;
using logging::MainLogger;

namespace detail {

std::string JoinRemote(const std::string& a, const std::string& b) {
  // An empty first part gives the second part unchanged, with no separator.
  if (a.empty()) return b;
  std::string r = a;
  while (r.size() > 1 && (r.back() == '/' || r.back() == '\\')) r.pop_back();
  return r + "/" + b;
}

}  // namespace detail

using detail::JoinRemote;

namespace {

// The four steps that run a copied script: carriage returns removed (the
// redirections are the user's own in every case), moved back, made executable, run.
std::string scriptSteps(const std::string& p, const std::string& ptmp) {
  // `p` and `ptmp` must already be shell-quoted. The chain stops at the first failing step,
  // because every step is joined with "&&".
  return "tr -d '\\r' < " + p + " > " + ptmp + " && mv " + ptmp + " " + p + " && chmod 0744 " + p;
}

// The steps under one sudo: a password-fed sudo reads its password once, before any
// redirection of the script's own input, and nothing of it is left for the script.
std::string scriptStepsUnderSudo(const std::string& p, const std::string& ptmp) {
  // The whole chain, including the final run, is quoted as one argument, so a single sudo covers
  // every step.
  return "sudo sh -c " + ShellQuote(scriptSteps(p, ptmp) + " && " + p);
}

// The kind is used only in log messages; any name other than the two shipped scripts is logged as
// "custom".
std::string scriptKind(const std::string& name) {
  if (name == constants::PerfTuneScriptName) return "performance tuning";
  if (name == constants::L3VpnScriptName) return "enabling L3 VPN";
  return "custom";
}

}  // namespace

std::string GeneratePerfScriptCmd(const std::string& sharedFolder, const std::string& scriptName,
                                  const ContainerHost& host) {
  std::string kind = scriptKind(scriptName);
  MainLogger().Debug().Msgf("Generating commands for %s script: %s", kind, scriptName);
  // The script path is the shared folder, then "tmp", then the name. For example, "/s", "x.sh"
  // gives "/s/tmp/x.sh" before ToRemotePath.
  std::string path = ToRemotePath(JoinRemote(JoinRemote(sharedFolder, "tmp"), scriptName));
  std::string p = ShellQuote(path);
  std::string ptmp = ShellQuote(path + ".tmp");
  std::string line;
  // With NoSudo for file operations, the edit, move and chmod steps run as the login user, and
  // only the final run uses sudo.
  if (host.Permissions.FileOperations.NoSudo) {
    line = scriptSteps(p, ptmp) + " && sudo " + p;
  } else {
    line = scriptStepsUnderSudo(p, ptmp);
  }
  MainLogger().Debug().Msgf("Generated %s script command (Windows): %s", kind, line);
  return line;
}

// Unlike GeneratePerfScriptCmd, this always uses one sudo for every step, whatever the host's
// permissions.
std::string GenerateExecScriptCmd(const std::string& scriptPath) {
  std::string path = ToRemotePath(scriptPath);
  return scriptStepsUnderSudo(ShellQuote(path), ShellQuote(path + ".tmp"));
}

Error SSHClient::ExecScriptWithMode(const std::string& scriptName, bool l3Vpn) {
  std::string localPath = (std::filesystem::path(constants::ScriptsDir()) / scriptName).string();
  struct stat st {};
  // The local script is checked before anything is done remotely, so a missing script fails with
  // no remote folder made and no copy.
  if (stat(localPath.c_str(), &st) != 0) {
    Error err = Errorf("stat %s: %s", localPath, ErrnoText(errno));
    MainLogger().Error().Err(err).Msgf("The script '%s' was not found at: %s", scriptName, localPath);
    return err;
  }
  if (l3Vpn) {
    FileLogger().Info().Msgf("Executing script to enable l3 vpn - '%s' in remote host: %s", scriptName,
                             remoteAddress());
  } else {
    FileLogger().Info().Msgf("Executing performance tuning script - '%s' in remote host: %s", scriptName,
                             remoteAddress());
  }
  std::string shared = constants::GetSharedFolderAtRemote(host_.HostWorkingDir);
  std::string tmpDir = ToRemotePath(JoinRemote(shared, "tmp"));
  std::string remoteScript = ToRemotePath(JoinRemote(tmpDir, scriptName));

  // The login user's primary group is needed for the chown below. If it cannot be read, the whole
  // run is abandoned.
  Result<std::string> group = GetPrimaryGroup(*this, loginUser_);
  if (!group.ok()) return group.error();
  MainLogger().Debug().Msgf("Primary group of user %s: %s", loginUser_, *group);

  std::string mkdirCmd =
      Sprintf("%s -p %s && %s %s:%s %s", GetMkdirCommand(host_), ShellQuote(tmpDir), GetChownCommand(host_),
              ShellQuote(loginUser_), ShellQuote(*group), ShellQuote(tmpDir));
  MainLogger().Debug().Msgf("Creating remote directory with command: %s", mkdirCmd);
  CmdResult made = ExecCmdWithResult(mkdirCmd);
  // A mkdir or chown failure is only logged, and the method still goes on to the copy.
  if (made.error)
    MainLogger().Error().Msgf("Error while creating remote directory %s : %s", tmpDir, made.output);

  if (Error e = ScpCopy(localPath, remoteScript, false)) {
    return Errorf("failed to copy script '%s' to remote: %w", scriptName, e);
  }
  FileLogger().Info().Msgf("Executing script '%s' in remote host: %s", scriptName, remoteAddress());
  CmdResult run = ExecCmdWithResult(GeneratePerfScriptCmd(shared, scriptName, host_));
  if (!run.error) FileLogger().Info().Str("Execution output of script", run.output).Msg("");
  // The copied script is removed whether or not the run failed. The run's error is returned, not
  // the removal's.
  RemoveRemoteFilesCopied(*this, remoteScript);
  return run.error;
}

// Runs a script already present on the remote host. Its output is logged even when the run fails.
Error SSHClient::ExecScript(const std::string& scriptPath) {
  std::string path = ToRemotePath(scriptPath);
  FileLogger().Info().Msgf("Executing custom script file in remote host: %s in path:%s ", remoteAddress(),
                           path);
  CmdResult run = ExecCmdWithResult(GenerateExecScriptCmd(path));
  if (run.error) FileLogger().Error().Msgf("Error while executing custom script: %s", run.error.Message());
  FileLogger().Info().Str("Execution output of custom script ", run.output).Msg("");
  RemoveRemoteFilesCopied(*this, path);
  return run.error;
}

// The existence test runs on the remote host as a shell command. Only the echoed text is looked
// at, so both branches of the test give a command without error.
Error SSHClient::ExecCleanupScript(const std::string& scriptPath) {
  std::string path = ToRemotePath(scriptPath);
  std::string quoted = ShellQuote(path);
  CmdResult test =
      ExecCmdWithResult("test -f " + quoted + " && echo File exists || echo File does not exist ");
  if (test.error) {
    FileLogger().Error().Msgf("Error while checking for shared file:%s", path);
    return test.error;
  }
  // A missing cleanup script counts as success, with nothing run.
  if (!Contains(test.output, "File exists")) {
    FileLogger().Info().Msg("Delete route script does not exist");
    return Error();
  }
  FileLogger().Info().Msgf("Executing cleanup script to revoke ip table changes in remote host: %s",
                           remoteAddress());
  // The chmod and the run share one sudo sh -c, so the chmod happens right before the run as root.
  CmdResult run = ExecCmdWithResult("sudo sh -c " + ShellQuote("chmod 0744 " + quoted + " && " + quoted));
  if (!run.error) FileLogger().Info().Str("Execution output of cleanup script ", run.output).Msg("");
  // The removal's result is not checked. Once the script exists, this method returns no error
  // whatever the run gives.
  ExecCmd("sudo rm " + quoted);
  FileLogger().Debug().Msgf("Deleted %s in host", path);
  return Error();
}

// The local script runs straight from the scripts folder with no copy. Only the chmod follows the
// FileOperations permission, and the run always uses sudo.
Error LocalClient::ExecScriptWithMode(const std::string& scriptName, bool l3Vpn) {
  std::string path = (std::filesystem::path(constants::ScriptsDir()) / scriptName).string();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    Error err = Errorf("stat %s: %s", path, ErrnoText(errno));
    MainLogger().Error().Err(err).Msgf("The script '%s' was not found at: %s", scriptName, path);
    return err;
  }
  if (l3Vpn) {
    FileLogger().Info().Msgf("Executing script to enable L3 VPN - '%s' in local host", scriptName);
  } else {
    FileLogger().Info().Msgf("Executing performance tuning script - '%s' in local host", scriptName);
  }
  std::string q = ShellQuote(path);
  CmdResult run = ExecCmdWithResult(GetFileCommand(host_, "chmod 0744 " + q) + " && sudo " + q);
  if (!run.error) FileLogger().Info().Str("Execution output of script", run.output).Msg("");
  return run.error;
}

// The script is deleted after the run even when the run failed.
Error LocalClient::ExecScript(const std::string& scriptPath) {
  FileLogger().Info().Msg("Executing custom script in local host");
  std::string q = ShellQuote(scriptPath);
  CmdResult run = ExecCmdWithResult("sudo chmod 0744 " + q + " && sudo " + q);
  if (!run.error) FileLogger().Info().Str("Execution output of custom script ", run.output).Msg("");
  ExecCmd("sudo rm " + q);
  FileLogger().Debug().Msgf("Deleted %s in localhost", scriptPath);
  return run.error;
}

Error LocalClient::ExecCleanupScript(const std::string& scriptPath) {
  struct stat st {};
  // A script that cannot be stat'ed means there is nothing to clean up, so no error is returned.
  // Unlike the SSH version, the run's error is returned here.
  if (stat(scriptPath.c_str(), &st) != 0) return Error();
  FileLogger().Info().Msg("Executing script to cleanup any custom ip table changes in local host");
  std::string q = ShellQuote(scriptPath);
  CmdResult run = ExecCmdWithResult("sudo chmod 0744 " + q + " && sudo " + q);
  if (!run.error) FileLogger().Info().Str("Execution output of cleanup script ", run.output).Msg("");
  ExecCmd("sudo rm " + q);
  FileLogger().Debug().Msgf("Deleted %s in localhost", scriptPath);
  return run.error;
}

}  // namespace quarn::lib
