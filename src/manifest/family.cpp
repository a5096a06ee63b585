/*
 * Holds the machinery the product manifest packages share: reading a manifest file, the read-time
 * version gate, the per-host pre-check and validation rule, conversion of hosts into ContainerHost
 * records, template views and rendering, and the init --update pieces (backup, header, writing,
 * version classification, confirmation prompt). Each product passes its ProductTexts for its
 * messages and for whether a 3.0 manifest counts as outdated. A Switches object carries what the
 * read-time checks found (global dir given, shared creds given) into ValidateHost, so
 * CheckHostWhileReading has to run first. WriteManifest goes through a mutex-guarded test writer
 * when one is set.
 */
#include "manifest/family.h"
#include "common/fileio.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <mutex>

#include "common/console.h"
#include "common/env.h"
#include "common/strings.h"
#include "manifest/files.h"
#include "manifest/manifest.h"
#include "quarnLib/client.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/ipAddress.h"
#include "quarnLib/manifestCheck.h"
#include "quarnLib/validators.h"

namespace quarn::manifest {

template <>
const RecordInfo& RecordOf<family::HostInfoWithGroup>() {
  using H = family::HostInfoWithGroup;
  // The record name is "HostInfo" although the type also carries docker_group_user.
  static const RecordInfo info = RecordBuilder<H>("HostInfo")
                                     .Text("SshUser", "ssh_user", &H::SshUser)
                                     .Text("SshKeyPath", "ssh_key_path", &H::SshKeyPath)
                                     .Text("SshPassword", "ssh_password", &H::SshPassword)
                                     .Text("SshPort", "ssh_port", &H::SshPort)
                                     .Text("DockerGroupUser", "docker_group_user", &H::DockerGroupUser)
                                     .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<family::SshCredsWithGroup>() {
  using S = family::SshCredsWithGroup;
  static const RecordInfo info = RecordBuilder<S>("SshCredsInfo")
                                     .Text("SshUser", "ssh_user", &S::SshUser)
                                     .Text("SshKeyPath", "ssh_key_path", &S::SshKeyPath)
                                     .Text("SshPort", "ssh_port", &S::SshPort)
                                     .Text("DockerGroupUser", "docker_group_user", &S::DockerGroupUser)
                                     .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<family::AdminUser>() {
  static const RecordInfo info = RecordBuilder<family::AdminUser>("Admin")
                                     .Text("Username", "username", &family::AdminUser::Username, "required")
                                     .Build();
  return info;
}

namespace family {
namespace {

// Whether nothing exists at `path`, taken literally ("~" is not expanded).
bool PathMissing(const std::string& path) {
  // Only ENOENT and ENOTDIR count as missing; any other stat failure, such as a permission error,
  // returns false, so the path is treated as present.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

Result<std::string> CurrentUserName() {
  // sysconf returns -1 when the system sets no limit, in which case the buffer falls back to 16384
  // bytes.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  struct passwd pw {};
  struct passwd* found = nullptr;
  uid_t uid = geteuid();
  // Uses the effective uid; a lookup error and a missing entry both give the same "unknown userid"
  // error.
  int rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
  if (rc != 0 || found == nullptr)
    return NewError(Sprintf("user: unknown userid %d", static_cast<long long>(uid)));
  return std::string(found->pw_name);
}

bool AnyNoSudo(const lib::Permissions& p) {
  // True if any one of the four permission areas runs without sudo.
  return p.Docker.NoSudo || p.FileOperations.NoSudo || p.System.NoSudo || p.Network.NoSudo;
}

// Major and minor numbers of a version; a malformed version gives 0 and 0.
std::pair<long long, long long> MajorMinor(const std::string& version) {
  Result<lib::VersionNumbers> decoded = lib::DecodeVersion(version);
  // A malformed version gives 0 and 0, which the callers treat as the "0.0" non-release case.
  if (!decoded.ok()) return {0, 0};
  return {decoded->Major, decoded->Minor};
}

std::string MajorMinorText(const std::string& version) {
  auto [major, minor] = MajorMinor(version);
  logging::FileLogger().Debug().Msgf("Manifest version: %s, major: %d, minor: %d", version, major, minor);
  // Only major and minor, so every 3.1 patch release gives "3.1".
  return std::to_string(major) + "." + std::to_string(minor);
}

// Guards the test writer; an empty function means WriteManifest does the real write.
std::mutex writerMu;
std::function<Error(const std::string&, const std::string&)>& WriterSeam() {
  static std::function<Error(const std::string&, const std::string&)> writer;
  return writer;
}

}  // namespace

// ---- Reading --------------------------------------------------------------------------

Result<ManifestFile> ReadManifest(const std::string& path, const std::set<std::string>& sectionKeys,
                                  const char* notFoundFormat) {
  std::error_code ec;
  // Made absolute against the current directory, then lexically_normal drops "." and ".." without
  // touching the disk: "/h/./a/../m.yml" becomes "/h/m.yml".
  std::filesystem::path absPath = std::filesystem::absolute(path, ec);
  if (ec) return NewError(ec.message());
  ManifestFile file;
  file.Path = absPath.lexically_normal().string();
  // The line pre-check runs on the normalized path before the bytes are read here.
  if (Error err = lib::CheckYamlSyntax(file.Path, sectionKeys)) return err;
  int readErrno = 0;
  Result<std::string> bytes = ReadWholeFile(file.Path, &readErrno);
  if (!bytes.ok()) {
    // A missing file gets the product's not-found text with the cause; any other read error gets
    // the generic text.
    if (readErrno == ENOENT) return Errorf(notFoundFormat, bytes.error());
    return Errorf("failed to read deployment manifest: %w", bytes.error());
  }
  file.Bytes = std::move(*bytes);
  return file;
}

Result<bool> IsUpgradeNeeded(const ProductTexts& texts, const std::string& bytes) {
  ManifestVersion mv;
  // Decodes only the version, so a manifest whose other sections fail strict decoding can still be
  // judged here.
  if (Error err = DecodeLenient(bytes, mv)) return Errorf("failed to parse manifest version: %w", err);
  if (mv.Version.empty()) {
    logging::FileLogger().Debug().Msg("Manifest version not found.");
    return NewError("Manifest version empty or missing");
  }
  const std::string current = constants::ProgramVersion;
  // An exact string match with the program version; anything else goes on to the major.minor
  // checks.
  if (mv.Version == current) {
    logging::FileLogger().Debug().Msg("Manifest version same as current version. No upgrade needed.");
    return false;
  }
  const std::string majorMinor = MajorMinorText(mv.Version);
  const std::string key = texts.Key;
  // Only a product whose texts set Outdated30 treats 3.0 as outdated; true makes
  // CheckVersionWhileReading fail the read.
  if (majorMinor == "3.0" && texts.Outdated30) {
    logging::LogConsoleHighlight(
        "Warning: Manifest version " + mv.Version + " is outdated. Current Quarn version is " + current +
        "\nPlease update the manifest with the command: `quarn init -u` or `quarn " + key +
        " init -u` . Refer to `quarn init -h` or `quarn " + key + " init -h` for details");
    return true;
  }
  // 3.1 and 4.0 are told to run init -u, but the command still goes on.
  if (majorMinor == "3.1" || majorMinor == "4.0") {
    logging::LogConsoleHighlight("Manifest version " + mv.Version + " detected. Current Quarn version is " +
                                 current + "\nPlease run the command: `quarn init -u` or `quarn " + key +
                                 " init -u` to update the manifest version");
    logging::MainLogger().Info().Msg("Resuming command execution with the current manifest version");
    return false;
  }
  // A malformed or 0.x version only gets a debug note; every other version passes without a
  // message.
  if (majorMinor == "0.0") {
    logging::MainLogger().Debug().Msg(
        "Non release manifest version detected. Please update the manifest if you see any issues during "
        "command "
        "execution with: `quarn init -u` command ");
  }
  return false;
}

Error CheckVersionWhileReading(const ProductTexts& texts, const std::string& bytes) {
  Result<bool> outdated = IsUpgradeNeeded(texts, bytes);
  if (!outdated.ok()) return Errorf("failed to check for upgrade: %w", outdated.error());
  if (*outdated) {
    const char* text = "Manifest version is not same as current version. Upgrade needed";
    logging::FileLogger().Debug().Msg(text);
    return NewError(text);
  }
  return Error();
}

Error CheckHostWhileReading(const std::string& address, const std::string& sharedUser,
                            const std::string& sharedKeyPath, Switches& switches, bool& isLocal) {
  Result<bool> local = lib::IsLocalhost(address);
  // A lookup failure is fatal only for an IP literal; a host name that fails is treated as not
  // local.
  if (!local.ok() && IsIPAddress(address))
    return Errorf("\nError checking IP %s: %v", address, local.error());
  isLocal = local.value_or(false);
  // Local hosts need no shared credentials, and when neither a shared user nor a shared key is
  // given there is nothing to check.
  if (isLocal || (sharedUser.empty() && sharedKeyPath.empty())) return Error();
  if (!sharedKeyPath.empty() && PathMissing(sharedKeyPath))
    return NewError(Sprintf("ssh_key_path: %s given in ssh_login_credentials does not exist",
                            console::EscapeControls(sharedKeyPath, false)));
  // Set for any non-local host when a shared user or key is present; the switch is never turned
  // off here, so one such host is enough.
  switches.SetCredsGiven();
  return Error();
}

// ---- Host rule ------------------------------------------------------------------------

bool ValidPortNumber(const std::string& text) {
  if (text.empty()) return false;
  const char* b = text.data();
  const char* e = b + text.size();
  // from_chars rejects a leading '+', so one '+' is skipped by hand: "+22" gives 22 and passes,
  // "++22" is refused, and "0", "65536" and "22x" fail the range or the end-of-text check.
  if (*b == '+') ++b;
  if (b == e || *b == '+') return false;
  long long n = 0;
  auto [ptr, ec] = std::from_chars(b, e, n);
  return ec == std::errc() && ptr == e && n >= 1 && n <= 65535;
}

bool ValidateHost(const HostView& host, const Switches& switches, const ProductTexts& texts,
                  FailureReporter& report) {
  Result<bool> local = lib::IsLocalhost(host.Address);
  // Each report names the field path, the tag that the message policy looks up and the offending
  // value.
  if (!local.ok() && IsIPAddress(host.Address)) report.Report("Address", "ip", host.Address);
  if (!host.SshPort.empty() && !ValidPortNumber(host.SshPort))
    report.Report("HostInfo.SshPort", "port", host.SshPort);
  // Only a warning: ToContainerHost falls back to $HOME in this case.
  if (host.HostWorkingDir.empty() && !switches.GlobalDirGiven()) {
    logging::MainLogger().Warn().Msgf(
        "Both host_base_dir and global_base_dir are missing in the manifest. Defaulting the host base "
        "directory "
        "to %s",
        "$HOME");
  }
  // A local host needs no ssh credentials, so it ends here and is the only case that returns true.
  if (host.IsLocalHost || local.value_or(false)) return true;

  auto debug = [](const char* line) {
    if (line != nullptr) logging::FileLogger().Debug().Msg(line);
  };
  const bool hasKeyOrPassword = !host.SshKeyPath.empty() || !host.SshPassword.empty();
  // With a per-host user: no key and no password reports required_without, and a key path that
  // does not exist reports invalid_path; a password with a missing key path is not checked.
  if (!host.SshUser.empty()) {
    if (!hasKeyOrPassword) {
      debug(texts.UserWithoutKeyDebug);
      report.Report("HostInfo.SshKeyPath", "required_without", host.SshKeyPath);
    } else if (!host.SshKeyPath.empty() && PathMissing(host.SshKeyPath)) {
      debug("Invalid key path is given in host_info.ssh_key_path");
      report.Report("HostInfo.SshKeyPath", "invalid_path", host.SshKeyPath);
    }
    return false;
  }
  // No per-host user and no shared credentials: a key or password without a user asks for
  // ssh_user, and otherwise the whole host_info is required.
  if (!switches.CredsGiven()) {
    debug(texts.UserEmptyDebug);
    if (hasKeyOrPassword) {
      report.Report("HostInfo.SshUser", "required", host.SshUser);
    } else {
      report.Report("HostInfo", "required");
    }
    return false;
  }
  // Shared credentials are given, but a per-host key or password without a per-host user is
  // refused, since it would not be paired with the shared user.
  if (hasKeyOrPassword) {
    debug(texts.GlobalCredsDebug);
    report.Report("HostInfo.SshUser", "required", host.SshUser);
  }
  return false;
}

MessagePolicy ProductMessagePolicy(std::vector<MessageRow> rows) {
  MessagePolicy p;
  p.Rows = std::move(rows);
  // The product rows come first, then the two host_info rows, then the common rows.
  p.Rows.push_back(
      {"required", "host_info", "the host_info field is required if ssh_login_credentials is not populated"});
  p.Rows.push_back({"required_without", "host_info.ssh_key_path",
                    "the ssh_password field is required if ssh_key_path is not given in host_info"});
  for (MessageRow& row : CommonMessageRows()) p.Rows.push_back(std::move(row));
  return p;
}

// ---- Host list ------------------------------------------------------------------------

lib::ContainerHost ToContainerHost(int node, const HostView& h, const SharedHostSettings& shared) {
  lib::ContainerHost c;
  c.NodeNumber = node;
  c.Address = h.Address;
  c.IsLocalHost = h.IsLocalHost;
  // A local host takes the host_info user, or else the current OS user; no key path or password is
  // set, and a failed user lookup is printed and leaves SSHUser empty.
  if (h.IsLocalHost) {
    if (!h.SshUser.empty()) {
      c.SSHUser = ExpandWholeEnvReference(h.SshUser);
    } else {
      Result<std::string> user = CurrentUserName();
      if (user.ok()) {
        c.SSHUser = *user;
      } else {
        console::Out() << Sprintf("Error fetching current user: %v\n", user.error());
      }
    }
  } else {
    // A remote host with its own user also brings its own key and password; otherwise the shared
    // user and key are used and no password is set.
    if (!h.SshUser.empty()) {
      c.SSHUser = ExpandWholeEnvReference(h.SshUser);
      c.SSHKeyPath = h.SshKeyPath;
      c.SSHPassword = h.SshPassword;
    } else {
      c.SSHUser = ExpandWholeEnvReference(shared.SshUser);
      c.SSHKeyPath = shared.SshKeyPath;
    }
    c.HostKeyCheck = shared.HostKeyCheck;
    c.SSHQuietMode = false;
  }
  // The per-host port wins over the shared port, and may leave both empty.
  c.SSHPort = !h.SshPort.empty() ? h.SshPort : shared.SshPort;
  c.Permissions = shared.Permissions;

  std::string dir;
  const char* source;
  // Base directory precedence is per-host, then global, then "$HOME"; ExpandHomeDir receives the
  // whole record, so it runs after the user and port are set.
  if (!h.HostWorkingDir.empty()) {
    dir = h.HostWorkingDir;
    source = "per-host";
  } else if (!shared.GlobalHostWorkingDir.empty()) {
    dir = shared.GlobalHostWorkingDir;
    source = "global";
  } else {
    dir = "$HOME";
    source = "default";
  }
  c.HostWorkingDir = lib::ExpandHomeDir(dir, c);
  // If any area runs without sudo, the log line also reminds that the user needs rights on the
  // base directory.
  if (AnyNoSudo(shared.Permissions)) {
    logging::MainLogger().Debug().Msgf(
        "Host %s: using %s base dir %s. Ensure user '%s' has appropriate permissions for base directory (%s)",
        c.Address, source, c.HostWorkingDir, c.SSHUser, c.HostWorkingDir);
  } else {
    logging::MainLogger().Debug().Msgf("Host %s: using %s base dir %s", c.Address, source, c.HostWorkingDir);
  }
  return c;
}

void PrintHostAddresses(const std::vector<std::string>& addresses) {
  for (const std::string& a : addresses)
    console::Out() << Sprintf("Host Address: %s\n", a) << "------" << std::endl;
}

// ---- Template views -------------------------------------------------------------------

void SetCommonView(TemplateData& view, bool showComments, const lib::Permissions& p) {
  view.set("program_version", constants::ProgramVersion);
  view.set("show_comments", showComments);
  // The no_sudo flags go in as the strings "true" and "false", while show_comments stays a
  // boolean.
  view.set("docker_no_sudo", p.Docker.NoSudo ? "true" : "false");
  view.set("file_operations_no_sudo", p.FileOperations.NoSudo ? "true" : "false");
  view.set("system_no_sudo", p.System.NoSudo ? "true" : "false");
  view.set("network_no_sudo", p.Network.NoSudo ? "true" : "false");
}

Result<std::string> RenderManifestTemplate(const std::string& templateText, const TemplateData& view) {
  // An empty template text is reported as a parse failure, the same way as a broken template.
  if (templateText.empty())
    return Errorf("failed to parse manifest template: %w",
                  NewError("the template is not embedded in this build"));
  Result<std::string> out = RenderTemplate(templateText, view);
  if (out.ok()) return out;
  const std::string& text = out.error().Message();
  // The renderer's cause is wrapped when it has one, so its own prefix is not repeated; the
  // message prefix alone decides between a parse error and an execution error.
  Error cause = out.error().Cause() ? out.error().Cause() : out.error();
  if (text.rfind("failed to parse template: ", 0) == 0)
    return Errorf("failed to parse manifest template: %w", cause);
  return Errorf("failed to execute manifest template: %w", cause);
}

// ---- Upgrade ----------------------------------------------------------------------

const Error ErrUpgradeDeclined = NewError("Please update the manifest to the latest version manually");

namespace {

// `text` as it may stand in a comment line: unchanged unless it holds a control
// character, else every byte outside printable ASCII as \xNN.
std::string CommentSafe(const std::string& text) {
  // Text without a control character is returned as it is, non-ASCII bytes included; otherwise
  // "3.1\n" becomes "3.1\x0a", so no value can break out of its comment line.
  if (!HasControlCharacter(text)) return text;
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += Sprintf("\\x%02x", static_cast<unsigned>(c));
    }
  }
  return out;
}

}  // namespace

std::string UpgradeHeader(const std::string& oldVersion, const std::string& newVersion,
                          const std::string& backupPath) {
  // Two comment lines ending in a newline, put in front of the rendered body.
  return "# Automatically upgraded manifest file from version " + CommentSafe(oldVersion) + " to version " +
         CommentSafe(newVersion) + "\n# Backup stored at: " + CommentSafe(backupPath) + "\n";
}

Result<std::string> GenerateManifestWithHeader(const std::string& templateText, const TemplateData& view,
                                               const std::string& oldVersion, const std::string& newVersion,
                                               const std::string& backupPath) {
  Result<std::string> body = RenderManifestTemplate(templateText, view);
  if (!body.ok()) return body.error();
  return UpgradeHeader(oldVersion, newVersion, backupPath) + *body;
}

std::string BackupFileName(const std::string& fileName, const std::string& stamp) {
  std::string name = fileName;
  // Removes every ".yml", rescanning from the same spot after each erase: with stamp S, "m.yml"
  // gives "m.yml.bak_S" and "a.yml.yml" gives "a.yml.bak_S".
  for (size_t at = name.find(".yml"); at != std::string::npos; at = name.find(".yml", at)) name.erase(at, 4);
  return name + ".yml.bak_" + stamp;
}

Result<std::string> BackupManifest(const std::string& path) {
  std::filesystem::path p(path);
  const std::string backupPath =
      (p.parent_path() / BackupFileName(p.filename().string(), BackupTimestamp())).string();
  struct stat manifestStat {};
  // The manifest's stat is kept so the backup can take its owner and mode.
  Result<std::string> bytes = ReadWholeFile(path, nullptr, &manifestStat);
  if (!bytes.ok()) return Errorf("unable to open the manifest file at: %s\n%w", path, bytes.error());
  // The backup stays the manifest's owner's (root may run this for them), no
  // more open than the manifest and owner-only at most.
  Result<std::string> written = WriteNewFile(backupPath, *bytes, OwnerOnlyMode, &manifestStat);
  if (!written.ok())
    return Errorf("unable to create the backup manifest file at: %s\n%w", backupPath, written.error());
  // The path WriteNewFile reports is the one logged and returned.
  logging::LogConsoleHighlight("Manifest file backed up to: " + *written);
  return *written;
}

Error WriteManifest(const std::string& path, const std::string& text) {
  {
    // The lock covers only the test writer's lookup and call; the real write below runs outside
    // it.
    std::lock_guard<std::mutex> g(writerMu);
    if (WriterSeam()) return WriterSeam()(path, text);
  }
  // The manifest itself must be writable: a read-only file is not replaced. A
  // symbolic link is followed, as the write follows it.
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return PathError("open", path, errno);
  } else {
    ::close(fd);
  }
  // The text replaces the file with owner-only permissions.
  return WriteFileReplacing(path, text, OwnerOnlyMode);
}

void SetManifestWriterForTest(std::function<Error(const std::string& path, const std::string& text)> writer) {
  std::lock_guard<std::mutex> g(writerMu);
  WriterSeam() = std::move(writer);
}

// The same decode as the read-time gate, but it returns the version rather than judging it.
Result<std::string> ReadVersionForUpgrade(const std::string& bytes) {
  ManifestVersion mv;
  if (Error err = DecodeLenient(bytes, mv)) return Errorf("failed to parse manifest version: %w", err);
  if (mv.Version.empty()) {
    logging::FileLogger().Debug().Msg("Manifest version not found.");
    return NewError("Manifest version empty or missing");
  }
  return mv.Version;
}

UpgradeCase ClassifyForUpgrade(const std::string& version, bool has30Layout) {
  if (version == constants::ProgramVersion) {
    logging::FileLogger().Debug().Msg("Manifest version same as current version. No upgrade needed.");
    return UpgradeCase::Current;
  }
  // A version starting with "n.devel" is handled before the major.minor split and is always
  // rewritten to the release version.
  if (version.size() >= 7 && version.rfind("n.devel", 0) == 0) {
    logging::LogConsoleHighlight("Non-release manifest version detected: " + version);
    logging::LogConsoleHighlight(
        std::string("Updating the manifest version to the current release version: ") +
        constants::ProgramVersion);
    return UpgradeCase::Devel;
  }
  const std::string majorMinor = MajorMinorText(version);
  // A malformed or 0.x version is NonRelease; 3.0 becomes Layout30 only when the caller found the
  // 3.0 layout, and otherwise falls through to Other.
  if (majorMinor == "0.0") return UpgradeCase::NonRelease;
  if (majorMinor == "3.0" && has30Layout) return UpgradeCase::Layout30;
  if (majorMinor == "3.1" || majorMinor == "4.0") {
    logging::LogConsoleHighlight("Manifest version " + version +
                                 " detected. Updating the version number in the manifest file");
    return UpgradeCase::Recent;
  }
  return UpgradeCase::Other;
}

Error ConfirmLayoutConversion(const std::string& version) {
  logging::LogConsoleHighlight("Warning: Manifest version " + version + " is outdated.");
  // A prompt that cannot be read returns its own error, and a "no" returns the shared
  // ErrUpgradeDeclined, which callers can compare against.
  Result<bool> yes =
      lib::HandleUserPrompt("Do you want to upgrade the manifest to the latest quarn version ? (y/n) : ");
  if (!yes.ok()) {
    logging::FileLogger().Debug().Msg(
        "Manifest upgrade not executed. Reason: User response could not be read");
    return yes.error();
  }
  if (!*yes) {
    logging::FileLogger().Debug().Msg("Manifest upgrade not executed. Reason: User response was no");
    return ErrUpgradeDeclined;
  }
  return Error();
}

}  // namespace family
}  // namespace quarn::manifest
