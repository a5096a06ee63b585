/*
 * Each sender writes its content into an owner-only StagingFile under InstallDir, then passes that
 * path to copyToLocalSharedFolder for a host marked local, or to copyToRemoteSharedFolder
 * otherwise. The StagingFile deletes its file as the sender returns. For quarn.conf, the image
 * version read by UseNewShareFileFormat picks the format, and CheckSharedInfoValues uses that same
 * choice before anything is written. The auth helpers let basic authentication win over OAuth
 * whenever a basic user name is set.
 */
#include "cmd/kit/sharedInfo.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "cmd/kit/stagingFile.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd {

using logging::FileLogger;
using logging::MainLogger;

namespace {

std::string sharedFolderOf(const lib::ContainerHost& host) {
  return constants::GetSharedFolderAtRemote(host.HostWorkingDir);
}

// Steps shared by both files on a remote host: the shared folder is made, given to
// the SSH user, and the staging file copied into it with `mode`.
Error copyToRemoteSharedFolder(lib::Client& client, const lib::ContainerHost& host,
                               const std::string& staging, const std::string& fileName, unsigned mode) {
  const std::string shared = sharedFolderOf(host);
  FileLogger().Debug().Msgf("Copying shared file to remote host: %s", host.Address);

  // mkdir -p leaves an existing folder alone, so a repeated deploy passes this step. The folder is
  // then given to SSHUser and its primary group so that user can write the file into it.
  if (Error err = client.ExecCmd(lib::GetMkdirCommand(host) + " -p " + lib::ShellQuote(shared))) {
    MainLogger().Error().Err(err).Msg("Unable to create shared directory at remote host during deployment");
    return err;
  }
  Result<std::string> group = lib::GetPrimaryGroup(client, host.SSHUser);
  if (!group.ok()) return group.error();

  const std::string chown = lib::GetChownCommand(host) + " " + lib::ShellQuote(host.SSHUser + ":" + *group) +
                            " " + lib::ShellQuote(shared);
  if (Error err = RunSharedFolderChown(client, chown)) return err;

  // mode is SecretFileMode for quarn.conf and secret files, and DefaultFileMode for the route
  // script.
  if (Error err = client.ScpCopy(staging, shared + "/" + fileName, false, mode)) {
    MainLogger().Error().Err(err).Msg("Unable to scp shared file during deployment");
    return err;
  }
  return Error();
}

// Copies the staging file into the shared folder of the workstation itself. A file
// already in place is removed first, so the copy is a new file with the staging
// file's owner-only mode.
Error copyToLocalSharedFolder(lib::Client& client, const lib::ContainerHost& host, const std::string& staging,
                              const std::string& fileName) {
  const std::string target = lib::ShellQuote(sharedFolderOf(host) + "/" + fileName);
  // The rm result is ignored: a missing file is the usual case, and the cp that follows decides
  // the outcome.
  client.ExecCmd(lib::GetRmCommand(host) + " -f " + target);
  Error err = client.ExecCmd(lib::GetCpCommand(host) + " " + lib::ShellQuote(staging) + " " + target);
  if (err) MainLogger().Error().Err(err).Msg("Unable to copy shared file in localhost");
  return err;
}

// No escaping is done, which is why CheckSharedInfoValues must refuse line breaks before this is
// used.
void addLine(std::string& out, const char* key, const std::string& value) {
  out += key;
  out += '=';
  out += value;
  out += '\n';
}

bool holdsLineBreak(const std::string& value) {
  // Both '\r' and '\n' count, so a CRLF inside a value is refused too.
  return value.find_first_of("\r\n") != std::string::npos;
}

// The user name alone decides; an empty password still counts as basic authentication.
bool usesBasicAuth(const lib::Vantor& v) {
  return !v.BasicAuth.Username.empty();
}
bool usesOauth(const lib::Vantor& v) {
  // With neither a basic user name nor a client id, no authentication lines are written at all.
  return !usesBasicAuth(v) && !v.Oauth.ClientId.empty();
}
bool proxyCredentialsGiven(const lib::Vantor& v) {
  // A proxy host with no user yields empty proxy lines, and a password without a user is dropped.
  return !v.OutboundProxy.ProxyHost.empty() && !v.OutboundProxy.ProxyUser.empty();
}

}  // namespace

Error RunSharedFolderChown(lib::Client& client, const std::string& chownCmd) {
  // The error is both logged and returned, so callers only pass it on.
  lib::CmdResult res = client.ExecCmdWithResult(chownCmd);
  if (res.error) {
    FileLogger().Debug().Msgf("cmd: %s result: %s", chownCmd, res.output);
    MainLogger().Error().Err(res.error).Msg(
        "Error while changing ownership of shared directory at remote host during deployment");
  }
  return res.error;
}

std::string SharedInfoStagingPath() {
  return InstallDirPath(".shared");
}
std::string RouteScriptStagingPath() {
  return InstallDirPath(RouteScriptFileName);
}

bool UseNewShareFileFormat(lib::Client& client, const std::string& imageName) {
  // An empty string stands for any failure to read the version, and the new format is then
  // assumed.
  const std::string version = lib::ReadImageVersion(client, imageName);
  if (version.empty()) {
    FileLogger().Info().Msg("Failed to determine FR version number, using New QUARN.conf format");
    return true;
  }
  // A negative result means older. Example: "24.10" against "25.03" picks the old two-line format,
  // while "25.03" itself picks the new one.
  if (lib::CompareVersions(version, NewShareFileFormatVersion) < 0) {
    FileLogger().Info().Msg("Using Old QUARN.conf format");
    return false;
  }
  FileLogger().Info().Msg("Using New QUARN.conf format");
  return true;
}

std::string SharedInfoNewFormat(const lib::Vantor& v) {
  std::string out;
  // Example: user "u", password "p", no proxy gives
  // "vantor_user=u\nvantor_password=p\nproxy_user=\nproxy_password=\n".
  if (usesBasicAuth(v)) {
    addLine(out, "vantor_user", v.BasicAuth.Username);
    addLine(out, "vantor_password", v.BasicAuth.Password);
  } else if (usesOauth(v)) {
    addLine(out, "oauth_client_id", v.Oauth.ClientId);
    addLine(out, "oauth_client_secret", v.Oauth.ClientSecret);
    addLine(out, "oauth_token_service", v.Oauth.TokenServiceUrl);
  }
  const bool proxy = proxyCredentialsGiven(v);
  // Both proxy keys are written even when empty, so the new format always ends with these two
  // lines.
  addLine(out, "proxy_user", proxy ? v.OutboundProxy.ProxyUser : "");
  addLine(out, "proxy_password", proxy ? v.OutboundProxy.ProxyPassword : "");
  return out;
}

std::string SharedInfoOldFormat(const lib::Vantor& v) {
  // Only basic authentication is carried; with OAuth configured, the user-name line is empty.
  return v.BasicAuth.Username + "\n" + v.BasicAuth.Password;
}

Error CheckSharedInfoValues(const lib::Vantor& v, bool newFormat) {
  // Pointers into the Vantor avoid copying secrets. The list holds exactly the values the chosen
  // format writes, so a value that is never written cannot fail the check.
  std::vector<std::pair<const char*, const std::string*>> values;
  if (!newFormat) {
    values = {{"vantor_user", &v.BasicAuth.Username}, {"vantor_password", &v.BasicAuth.Password}};
  } else {
    if (usesBasicAuth(v)) {
      values = {{"vantor_user", &v.BasicAuth.Username}, {"vantor_password", &v.BasicAuth.Password}};
    } else if (usesOauth(v)) {
      values = {{"oauth_client_id", &v.Oauth.ClientId},
                {"oauth_client_secret", &v.Oauth.ClientSecret},
                {"oauth_token_service", &v.Oauth.TokenServiceUrl}};
    }
    if (proxyCredentialsGiven(v)) {
      values.push_back({"proxy_user", &v.OutboundProxy.ProxyUser});
      values.push_back({"proxy_password", &v.OutboundProxy.ProxyPassword});
    }
  }
  for (const auto& [key, value] : values) {
    if (holdsLineBreak(*value)) {
      return NewError(Sprintf("the value for %s in %s holds a line break, which is not allowed", key,
                              SharedInfoFileName));
    }
  }
  return Error();
}

Error SendSharedInfoToRemote(lib::Client& client, const std::string& imageName, const lib::Vantor& vantor,
                             const lib::ContainerHost& host) {
  // Every return below, including a failed check, leaves the StagingFile destructor to delete the
  // file.
  StagingFile staging(SharedInfoStagingPath());
  if (Error err = staging.Create()) {
    MainLogger().Error().Err(err).Msg("Unable to create shared file during deployment");
    return err;
  }

  const bool newFormat = UseNewShareFileFormat(client, imageName);
  // The check follows the version lookup because the old and new formats write different values.
  if (Error err = CheckSharedInfoValues(vantor, newFormat)) {
    MainLogger().Error().Err(err).Msg("Unable to write to shared file during deployment");
    return err;
  }
  if (Error err = staging.Write(newFormat ? SharedInfoNewFormat(vantor) : SharedInfoOldFormat(vantor))) {
    MainLogger().Error().Err(err).Msg("Unable to write to shared file during deployment");
    return err;
  }

  // A failed mkdir on a local host is only logged; the cp that follows decides the result.
  if (host.IsLocalHost) {
    FileLogger().Info().Msg("Created shared folder in local host");
    if (Error err =
            client.ExecCmd(lib::GetMkdirCommand(host) + " -p " + lib::ShellQuote(sharedFolderOf(host)))) {
      MainLogger().Error().Err(err).Msg("Unable to create shared directory at local host during deployment");
    }
    return copyToLocalSharedFolder(client, host, staging.path(), SharedInfoFileName);
  }
  // The local branch gets no mode argument; the earlier removal of the target lets the cp keep the
  // staging file's 0600.
  return copyToRemoteSharedFolder(client, host, staging.path(), SharedInfoFileName, lib::SecretFileMode);
}

Error PutSecretFileInSharedFolder(lib::Client& client, const lib::ContainerHost& host,
                                  const std::string& stagingPath, const std::string& fileName,
                                  const std::string& content) {
  // Unlike SendSharedInfoToRemote, the content gets no line-break check, and staging failures are
  // returned without a log line.
  StagingFile staging(stagingPath);
  if (Error err = staging.Create()) return err;
  if (Error err = staging.Write(content)) return err;
  if (host.IsLocalHost) {
    if (Error err =
            client.ExecCmd(lib::GetMkdirCommand(host) + " -p " + lib::ShellQuote(sharedFolderOf(host)))) {
      MainLogger().Error().Err(err).Msg("Unable to create shared directory at local host during deployment");
    }
    return copyToLocalSharedFolder(client, host, staging.path(), fileName);
  }
  return copyToRemoteSharedFolder(client, host, staging.path(), fileName, lib::SecretFileMode);
}

Error CreateScriptForIpRouteDeleteCommand(lib::Client& client, const std::string& removalCommand,
                                          const lib::ContainerHost& host) {
  StagingFile staging(RouteScriptStagingPath());
  if (Error err = staging.Create()) {
    MainLogger().Error().Err(err).Msg("Unable to create tmp file for ip route script file during deployment");
    return err;
  }
  if (Error err = staging.Write(removalCommand)) {
    MainLogger().Error().Err(err).Msg("Unable to write to shared file during deployment");
    return err;
  }

  if (host.IsLocalHost) {
    const std::string shared = sharedFolderOf(host);
    std::error_code ec;
    // Only this sender tests the local folder first; a failed test leaves ec set, counts as
    // missing, and mkdir -p runs anyway.
    if (!std::filesystem::is_directory(shared, ec)) {
      FileLogger().Info().Msg("Create shared folder in local host");
      if (Error err = client.ExecCmd(lib::GetMkdirCommand(host) + " -p " + lib::ShellQuote(shared))) {
        MainLogger().Error().Err(err).Msg(
            "Unable to create shared directory at local host during deployment");
      }
    }
    return copyToLocalSharedFolder(client, host, staging.path(), RouteScriptFileName);
  }
  // Unlike the two secret files, the script goes over with DefaultFileMode.
  return copyToRemoteSharedFolder(client, host, staging.path(), RouteScriptFileName, lib::DefaultFileMode);
}

}  // namespace quarn::cmd
