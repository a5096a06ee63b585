/*
 * Runs shell commands on a host through the Client to test for, remove and create files and
 * folders. Each path first has its backslashes turned into slashes and is quoted for the remote
 * shell. Existence is read from the words echoed after `test` rather than from an exit status,
 * since each command line ends in an echo. CreateRemoteDir calls GetPrimaryGroup to give the new
 * folder to the SSH user's group.
 */
#include "quarnLib/remoteFiles.h"

#include "common/env.h"
#include "common/format.h"
#include "common/strings.h"
#include "logging/logging.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/shellQuote.h"

namespace quarn::lib {

namespace {

using logging::FileLogger;
using logging::MainLogger;

}  // namespace

void RemoveRemoteFilesCopied(Client& client, const std::string& remotePath) {
  std::string path = ToRemotePath(remotePath);
  FileLogger().Info().Msgf("file to remove: %s", path);
  // QuoteRemotePattern leaves a "*" in the last element unquoted, so the remote shell expands it
  // against the files present.
  std::string cmdPath = QuoteRemotePattern(path);
  CmdResult test =
      client.ExecCmdWithResult("test -f " + cmdPath + " && echo File exists || echo File does not exist ");
  if (test.error) {
    FileLogger().Error().Msgf("Error while checking for shared file:%s", path);
    return;
  }
  // The negative reply "File does not exist" does not contain "File exists", so only a successful
  // test passes here.
  if (!Contains(test.output, "File exists")) return;
  // The deletion is logged only when ExecCmd returns no error.
  if (!client.ExecCmd(GetRmCommand(client.GetHost()) + " " + cmdPath)) {
    FileLogger().Debug().Msgf("Deleted %s in host", path);
  }
}

void RemoveRemoteDirCopied(Client& client, const std::string& remotePath, const ContainerHost& host) {
  std::string path = ToRemotePath(remotePath);
  FileLogger().Info().Msgf("dir to remove: %s", path);
  std::string quoted = ShellQuote(path);
  CmdResult test =
      client.ExecCmdWithResult("test -d " + quoted + " && echo Dir exists || echo Dir does not exist ");
  if (test.error) {
    FileLogger().Error().Msgf("Error while checking for shared dir:%s", path);
    return;
  }
  if (!Contains(test.output, "Dir exists")) return;
  if (!client.ExecCmd(GetRmCommand(host) + " -rf " + quoted)) {
    FileLogger().Debug().Msgf("Deleted %s in host", path);
  }
}

Result<bool> CheckIfRemoteDirExists(Client& client, const std::string& remotePath) {
  std::string path = ToRemotePath(remotePath);
  FileLogger().Info().Msgf("dir to check: %s", path);
  // Unlike the file removal, the path is quoted whole, so a "*" here is taken literally.
  std::string cmd = Sprintf("test -d %s && echo Dir exists || echo Dir does not exist", ShellQuote(path));
  MainLogger().Debug().Msgf("Command to check if remote dir exists: %s", cmd);
  CmdResult out = client.ExecCmdWithResult(cmd);
  MainLogger().Debug().Msgf("Output of checking if remote dir exists: %s", out.output);
  if (out.error) {
    FileLogger().Error().Msgf("Error while checking for shared dir:%s", path);
    return out.error;
  }
  // A command failure is returned as an error rather than false, so callers can tell a missing
  // folder from an unknown state.
  return Contains(out.output, "Dir exists");
}

Error CreateRemoteDir(Client& client, const std::string& remotePath, const ContainerHost& host) {
  std::string path = ToRemotePath(remotePath);
  FileLogger().Info().Msgf("dir to create: %s", path);
  // The user as the connection logged in (an environment reference expanded).
  std::string user = ExpandWholeEnvReference(host.SSHUser);
  Result<std::string> group = GetPrimaryGroup(client, user);
  if (!group.ok()) return group.error();
  MainLogger().Debug().Msgf("Primary group of user %s: %s", user, *group);
  std::string quoted = ShellQuote(path);
  // mkdir -p also succeeds when the folder already exists, and chown runs only after mkdir
  // succeeds (&&), so an existing folder is also given to the user and group.
  std::string cmd = Sprintf("%s -p %s && %s %s:%s %s", GetMkdirCommand(host), quoted, GetChownCommand(host),
                            ShellQuote(user), ShellQuote(*group), quoted);
  MainLogger().Debug().Msgf("Command to create remote dir: %s", cmd);
  if (Error err = client.ExecCmd(cmd)) {
    FileLogger().Error().Msgf("Error while creating shared dir: %s", path);
    return err;
  }
  return Error();
}

Result<std::string> GetPrimaryGroup(Client& client, const std::string& user) {
  CmdResult out = client.ExecCmdWithResult(Sprintf("id -gn %s", ShellQuote(user)));
  if (out.error) {
    MainLogger().Error().Err(out.error).Msgf("Error while fetching primary group for user %s", user);
    return Errorf("failed to fetch primary group for user %s: %w", user, out.error);
  }
  // id prints the group name followed by a newline; trimming leaves the bare name for chown's
  // user:group argument.
  return TrimSpace(out.output);
}

}  // namespace quarn::lib
