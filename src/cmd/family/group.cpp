#include "cmd/family/group.h"

#include "cmd/kit/quietMode.h"
#include "cmd/sarnex/warning.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/prerequisites.h"
#include "quarnLib/quarnLib.h"

namespace quarn::cmd::product {

using logging::AuditLogger;
using logging::FileLogger;
using logging::MainLogger;

namespace {

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from == to) return text;
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

template <class M>
LoadedManifest fromDoc(M&& m, std::vector<lib::ContainerHost> hosts, bool readsEngine) {
  LoadedManifest out;
  out.hosts = std::move(hosts);
  out.permissions = m.Permissions;
  if constexpr (requires { m.Engine; }) {
    if (readsEngine) out.engine = lib::ParseDeployEngine(m.Engine);
  }
  out.doc = std::forward<M>(m);
  return out;
}

const char* verbName(Change c) {
  switch (c) {
    case Change::Restart:
      return "restart";
    case Change::Destroy:
      return "destroy";
    case Change::Stop:
      return "stop";
  }
  return "";
}

}  // namespace

std::string Product::Text(const std::string& pelmarText) const {
  return replaceAll(replaceAll(pelmarText, "Pelmar", displayName), "pelmar", containerName);
}

const Product& Pelmar() {
  static const Product p{Id::Pelmar,
                         "pelmar",
                         "Pelmar",
                         constants::PelmarContainerName,
                         "CLI to deploy and manage Pelmar containers",
                         &constants::PelmarManifestPath,
                         false};
  return p;
}
const Product& Dovrel() {
  static const Product p{Id::Dovrel,
                         "dovrel",
                         "Dovrel",
                         constants::DovrelContainerName,
                         "CLI to deploy and manage Dovrel containers",
                         &constants::DovrelManifestPath,
                         false};
  return p;
}
const Product& Orvalt() {
  static const Product p{Id::Orvalt,
                         "orvalt",
                         "Orvalt",
                         constants::OrvaltContainerName,
                         "CLI to deploy and manage Orvalt containers",
                         &constants::OrvaltManifestPath,
                         true};
  return p;
}
const Product& Sarnex() {
  static const Product p{Id::Sarnex,
                         "sarnex",
                         "Sarnex",
                         constants::SarnexContainerName,
                         "CLI to deploy and manage Sarnex container",
                         &constants::SarnexManifestPath,
                         true};
  return p;
}
const std::vector<const Product*>& AllProducts() {
  static const std::vector<const Product*> all{&Pelmar(), &Dovrel(), &Orvalt(), &Sarnex()};
  return all;
}

void AddHostFlags(Command& cmd, const Product& p, const HostFlags& which) {
  FlagSet& f = which.persistent ? cmd.PersistentFlags() : cmd.Flags();
  f.String("manifest-file", 'm', p.defaultManifest(), which.manifestHelp);
  if (which.ip) f.StringArray("ip", 'p', {}, which.ipHelp);
  if (which.nodeNumber && (!p.IsSarnex() || which.sarnexNode))
    f.StringArray("node-number", 'n', {}, which.nodeHelp);
  if (which.quiet) f.Bool("quiet", 'q', false, QuietHelp);
  if (which.yes) f.Bool("yes", 'y', false, YesHelp);
}

Result<LoadedManifest> LoadManifest(const Product& p, const std::string& path) {
  switch (p.id) {
    case Id::Pelmar: {
      Result<manifest::pelmar::Manifest> m = manifest::pelmar::Parse(path);
      if (!m.ok()) return m.error();
      auto hosts = m->GetPelmarContainerHosts(m->GetSSHCredsUserName(), m->GetSSHCredsKeyPath());
      return fromDoc(std::move(*m), std::move(hosts), p.readsEngine);
    }
    case Id::Dovrel: {
      Result<manifest::dovrel::Manifest> m = manifest::dovrel::Parse(path);
      if (!m.ok()) return m.error();
      auto hosts = m->GetDovrelContainerHosts(m->GetSSHCredsUserName(), m->GetSSHCredsKeyPath());
      return fromDoc(std::move(*m), std::move(hosts), p.readsEngine);
    }
    case Id::Orvalt: {
      Result<manifest::orvalt::Manifest> m = manifest::orvalt::Parse(path);
      if (!m.ok()) return m.error();
      auto hosts = m->GetOrvaltContainerHosts(m->GetSSHCredsUserName(), m->GetSSHCredsKeyPath());
      return fromDoc(std::move(*m), std::move(hosts), p.readsEngine);
    }
    case Id::Sarnex: {
      Result<manifest::sarnex::Manifest> m = manifest::sarnex::Parse(path);
      if (!m.ok()) return m.error();
      auto hosts = m->GetSarnexHosts(m->GetSSHCredsUserName(), m->GetSSHCredsKeyPath());
      return fromDoc(std::move(*m), std::move(hosts), p.readsEngine);
    }
  }
  return NewError("unknown product");
}

std::vector<lib::ContainerHost> SelectHosts(const Product& p, const std::vector<lib::ContainerHost>& hosts,
                                            const std::vector<std::string>& nodes,
                                            const std::vector<std::string>& ips) {
  if (p.IsSarnex()) return ips.empty() ? hosts : lib::FilterHosts(hosts, ips);
  return lib::FilterHostsUnion(hosts, "", nodes, false, ips);
}

std::vector<lib::ContainerHost> SelectShowHosts(const Product& p,
                                                const std::vector<lib::ContainerHost>& hosts,
                                                const std::vector<std::string>& nodes,
                                                const std::vector<std::string>& ips) {
  if (!p.IsSarnex()) return SelectHosts(p, hosts, nodes, ips);
  if (!nodes.empty()) return lib::FilterNodeNumber(hosts, nodes);
  if (!ips.empty()) return lib::FilterHosts(hosts, ips);
  return hosts;
}

void PrintNonSudoWarnings(const LoadedManifest& m, const std::vector<lib::ContainerHost>& hosts) {
  const lib::Permissions& p = m.permissions;
  lib::CheckAndPrintNonSudoWarnings(p.Docker.NoSudo, p.FileOperations.NoSudo, p.System.NoSudo,
                                    p.Network.NoSudo, hosts);
}

void ApplyQuiet(bool quiet, std::vector<lib::ContainerHost>& hosts) {
  if (quiet) FileLogger().Info().Msg(QuietModeNotice);
  for (lib::ContainerHost& h : hosts) h.SSHQuietMode = quiet;
}

std::string StartLine(const Product& p, const std::string& command) {
  if (command.rfind("show ", 0) == 0) return Sprintf("%s: %s command start", p.key, command);
  if (command == "exec-shell") {
    if (p.IsSarnex()) return "sarnex: exec-shell command start";
    return Sprintf("%s: Interactive shell start", p.displayName);
  }
  // restart, destroy, stop: Dovrel writes its display name.
  return Sprintf("%s: %s command start", p.id == Id::Dovrel ? "Dovrel" : p.key, command);
}

void Fatal(const std::string& message, const Error& err) {
  MainLogger().Fatal().Err(err).Msg(message);
  ExitProcess(1);  // reached only when a test replaced the exit of fatal entries
}

ChangeTexts TextsOf(const Product& p, Change c) {
  ChangeTexts t;
  t.name = verbName(c);
  t.title = t.name;
  t.title[0] = static_cast<char>(t.title[0] - 'a' + 'A');
  t.autoAccepted = t.title + " command execution auto-accepted by user provided parameter";
  const std::string progressive = c == Change::Restart   ? "Restarting"
                                  : c == Change::Destroy ? "Destroying"
                                                         : "Stopping";
  const std::string d = p.displayName;
  if (p.IsSarnex()) {
    t.noHostAudit = t.title + " command not executed. No Sarnex container matches the search criteria";
    t.noHostFatal = "No Sarnex container matches the search criteria. Exiting";
    t.passFailed = progressive + " Sarnex container has failed";
    return t;
  }
  switch (c) {
    case Change::Restart:
      t.noHostAudit = "Restart command not executed. No " + d + " container hosts match the search criteria";
      break;
    case Change::Destroy:
      t.noHostAudit = "Destroy command not executed: No " + d + " container hosts match the search criteria.";
      break;
    case Change::Stop:
      t.noHostAudit = "Stop command not executed: No " + d + " containers match the search criteria.";
      break;
  }
  t.noHostFatal = "No " + d + " container hosts match the search criteria. Exiting";
  t.passFailed = progressive + " " + d + " containers has failed";
  return t;
}

std::string ConfirmationQuestion(const Product& p, Change c, bool filterGiven, const std::string& hostList) {
  const std::string verb = verbName(c);
  std::string head;
  if (!p.IsSarnex()) {
    head = filterGiven
               ? Sprintf("Are you sure you want to %s the %s containers deployed in the following hosts? ",
                         verb, p.displayName)
               : Sprintf(
                     "Are you sure you want to %s the %s containers deployed in all the hosts given "
                     "in the manifest? ",
                     verb, p.displayName);
  } else if (c == Change::Destroy) {
    head = filterGiven
               ? "Are you sure you want to destroy the Sarnex container deployed in the following host? "
               : "Are you sure you want to destroy the Sarnex container deployed on a host given in the "
                 "manifest? ";
  } else {
    head =
        filterGiven
            ? Sprintf("Are you sure you want to %s the Sarnex container deployed in the host? ", verb)
            : Sprintf(
                  "Are you sure you want to %s the Sarnex container deployed in host given in the manifest? ",
                  verb);
  }
  return "\n" + head + "\n" + hostList + " \nPlease confirm (y/n): ";
}

std::string ConfirmationHostList(const Product& p, const std::vector<lib::ContainerHost>& hosts) {
  return p.IsSarnex() ? lib::GetSarnexHostsList(hosts) : lib::GetHostsList(hosts);
}

void Confirm(const Product& p, Change c, bool filterGiven, const std::vector<lib::ContainerHost>& hosts) {
  const ChangeTexts t = TextsOf(p, c);
  if (lib::acceptAllPrompts()) {
    FileLogger().Info().Msg(t.autoAccepted);
    return;
  }
  Result<bool> answer =
      lib::HandleUserPrompt(ConfirmationQuestion(p, c, filterGiven, ConfirmationHostList(p, hosts)));
  if (!answer.ok()) {
    const std::string audit = t.title + " command not executed. Reason: User response could not be read";
    if (p.IsSarnex())
      AuditLogger().Error().Err(answer.error()).Msg(audit);
    else
      AuditLogger().Info().Msg(audit);
    Fatal("Exiting " + t.name + " command. Reason: User response could not be read", answer.error());
  }
  if (!*answer) {
    AuditLogger().Info().Msg(t.title + " command not executed. Reason: User declined");
    FileLogger().Info().Msg("Exiting " + t.name + " command. Reason: User declined");
    ExitProcess(0);
  }
}

ChangeRun ChangePrologue(Command& cmd, const Product& p, Change c) {
  const ChangeTexts t = TextsOf(p, c);
  FileLogger().Debug().Msg(StartLine(p, t.name));
  const std::string path = cmd.GetString("manifest-file");
  MainLogger().Debug().Msg("Using Manifest: " + path);

  Result<LoadedManifest> m = LoadManifest(p, path);
  if (!m.ok()) {
    MainLogger().Error().Err(m.error()).Msg("");
    AuditLogger().Error().Err(m.error()).Msg(t.title + " command not executed: Manifest verification failed");
    ExitProcess(1);
  }

  const std::vector<std::string> ips = cmd.GetStringArray("ip");
  const std::vector<std::string> nodes =
      cmd.LookupFlag("node-number") ? cmd.GetStringArray("node-number") : std::vector<std::string>{};
  ChangeRun run;
  run.hosts = SelectHosts(p, m->hosts, nodes, ips);
  if (run.hosts.empty()) {
    AuditLogger().Info().Msg(t.noHostAudit);
    Fatal(t.noHostFatal);
  }
  if (p.IsSarnex() && c != Change::Destroy) sarnex::CheckAndWarnMultipleSarnexContainer(m->hosts);
  PrintNonSudoWarnings(*m, run.hosts);

  // Only the filters the product selects by count for the wording.
  const bool filterGiven = !ips.empty() || (!p.IsSarnex() && !nodes.empty());
  Confirm(p, c, filterGiven, run.hosts);

  run.quiet = cmd.GetBool("quiet");
  ApplyQuiet(run.quiet, run.hosts);
  run.manifest = std::move(*m);
  return run;
}

void FailPass(const Product& p, Change c, const Error& err) {
  Fatal(TextsOf(p, c).passFailed, err);
}

}  // namespace quarn::cmd::product
