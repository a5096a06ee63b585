/*
 * Shared setup for a family of product commands that each restart, destroy or stop containers, or
 * show or open a shell in them. Each Product is filled from a row of the constants table by
 * WithRow and registered in a process-wide list that AllProducts returns in table order. A command
 * registers its flags with AddHostFlags, and ChangePrologue later reads them back. ChangePrologue
 * loads the manifest, selects hosts, prints warnings, asks for confirmation and applies quiet
 * mode, exiting the process when any step fails or is declined. All messages are built from the
 * product's display name and its singular flag.
 */
#include "cmd/family/group.h"

#include "cmd/kit/quietMode.h"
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

// Searching resumes after the inserted text, so a replacement is never scanned again. Replacing
// "ab" with "xab" in "abab" gives "xabxab" and stops.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from == to) return text;
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

// Returns an empty string for any value outside the three cases.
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

// The capitalized pass runs first, so the lowercase pass also rewrites any "pelmar" that
// displayName brought in. With displayName "Foo" and containerName "foo", "Pelmar pelmar" becomes
// "Foo foo".
std::string Product::Text(const std::string& pelmarText) const {
  return replaceAll(replaceAll(pelmarText, "Pelmar", displayName), "pelmar", containerName);
}

// Keeps the row pointer as well as the copied fields, because AllProducts matches products to
// table rows by pointer identity.
Product WithRow(const std::string& key, Product p) {
  p.row = constants::FindProduct(key);
  p.key = p.row->key;
  p.displayName = p.row->displayName;
  p.containerName = p.row->containerName;
  p.groupText = p.row->groupText;
  p.defaultManifest = p.row->manifestPath;
  return p;
}

namespace {
// A function-local static is built on first use, so registrations made during static
// initialization in other files find it ready. It stores pointers, so each registered Product must
// outlive every reader.
std::vector<const Product*>& registry() {
  static std::vector<const Product*> products;
  return products;
}
}  // namespace

// Returns a bool so that registration can initialize a static variable. Registering the same
// product twice adds it twice.
bool RegisterProduct(const Product& p) {
  registry().push_back(&p);
  return true;
}

// The order follows constants::Products(), not the order of registration. A product whose row is
// not an element of that table is left out.
std::vector<const Product*> AllProducts() {
  std::vector<const Product*> out;
  for (const constants::ProductRow& row : constants::Products())
    for (const Product* p : registry())
      if (p->row == &row) out.push_back(p);
  return out;
}

// Persistent flags are also visible to subcommands. node-number is added only for non-singular
// products, or for singular ones when sarnexNode is set.
void AddHostFlags(Command& cmd, const Product& p, const HostFlags& which) {
  FlagSet& f = which.persistent ? cmd.PersistentFlags() : cmd.Flags();
  f.String("manifest-file", 'm', p.defaultManifest(), which.manifestHelp);
  if (which.ip) f.StringArray("ip", 'p', {}, which.ipHelp);
  if (which.nodeNumber && (!p.singular || which.sarnexNode))
    f.StringArray("node-number", 'n', {}, which.nodeHelp);
  if (which.quiet) f.Bool("quiet", 'q', false, QuietHelp);
  if (which.yes) f.Bool("yes", 'y', false, YesHelp);
}

Result<LoadedManifest> LoadManifest(const Product& p, const std::string& path) {
  return p.load(path);
}

std::vector<lib::ContainerHost> SelectHosts(const Product& p, const std::vector<lib::ContainerHost>& hosts,
                                            const std::vector<std::string>& nodes,
                                            const std::vector<std::string>& ips) {
  // For a singular product, node numbers are ignored and the IP filter applies only when IPs were
  // given.
  if (p.singular) return ips.empty() ? hosts : lib::FilterHosts(hosts, ips);
  return lib::FilterHostsUnion(hosts, "", nodes, false, ips);
}

std::vector<lib::ContainerHost> SelectShowHosts(const Product& p,
                                                const std::vector<lib::ContainerHost>& hosts,
                                                const std::vector<std::string>& nodes,
                                                const std::vector<std::string>& ips) {
  // For a singular product, node numbers take precedence: when both are given, the IPs are
  // ignored.
  if (!p.singular) return SelectHosts(p, hosts, nodes, ips);
  if (!nodes.empty()) return lib::FilterNodeNumber(hosts, nodes);
  if (!ips.empty()) return lib::FilterHosts(hosts, ips);
  return hosts;
}

void PrintNonSudoWarnings(const LoadedManifest& m, const std::vector<lib::ContainerHost>& hosts) {
  const lib::Permissions& p = m.permissions;
  lib::CheckAndPrintNonSudoWarnings(p.Docker.NoSudo, p.FileOperations.NoSudo, p.System.NoSudo,
                                    p.Network.NoSudo, hosts);
}

// Every host's flag is overwritten, so a false value also clears quiet mode that was set earlier.
void ApplyQuiet(bool quiet, std::vector<lib::ContainerHost>& hosts) {
  if (quiet) FileLogger().Info().Msg(QuietModeNotice);
  for (lib::ContainerHost& h : hosts) h.SSHQuietMode = quiet;
}

std::string StartLine(const Product& p, const std::string& command) {
  // rfind with position 0 tests for a prefix. For key "abc", "show config" yields "abc: show
  // config command start".
  if (command.rfind("show ", 0) == 0) return Sprintf("%s: %s command start", p.key, command);
  if (command == "exec-shell") {
    if (p.singular) return Sprintf("%s: exec-shell command start", p.key);
    return Sprintf("%s: Interactive shell start", p.displayName);
  }
  // restart, destroy, stop: Dovrel writes its display name.
  return Sprintf("%s: %s command start", p.changeStartName ? p.changeStartName : p.key, command);
}

void Fatal(const std::string& message, const Error& err) {
  MainLogger().Fatal().Err(err).Msg(message);
  ExitProcess(1);  // reached only when a test replaced the exit of fatal entries
}

ChangeTexts TextsOf(const Product& p, Change c) {
  ChangeTexts t;
  t.name = verbName(c);
  t.title = t.name;
  // Upper-cases the first ASCII letter by offset, for example 'r' - 'a' + 'A' = 'R', giving
  // "Restart".
  t.title[0] = static_cast<char>(t.title[0] - 'a' + 'A');
  t.autoAccepted = t.title + " command execution auto-accepted by user provided parameter";
  const std::string progressive = c == Change::Restart   ? "Restarting"
                                  : c == Change::Destroy ? "Destroying"
                                                         : "Stopping";
  const std::string d = p.displayName;
  if (p.singular) {
    t.noHostAudit = t.title + " command not executed. No " + d + " container matches the search criteria";
    t.noHostFatal = "No " + d + " container matches the search criteria. Exiting";
    t.passFailed = progressive + " " + d + " container has failed";
    return t;
  }
  // The wordings differ in punctuation and noun by change. Destroy on display name "X" gives
  // "Destroy command not executed: No X container hosts match the search criteria."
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
  if (!p.singular) {
    head = filterGiven
               ? Sprintf("Are you sure you want to %s the %s containers deployed in the following hosts? ",
                         verb, p.displayName)
               : Sprintf(
                     "Are you sure you want to %s the %s containers deployed in all the hosts given "
                     "in the manifest? ",
                     verb, p.displayName);
  } else if (c == Change::Destroy) {
    head = filterGiven
               ? Sprintf("Are you sure you want to destroy the %s container deployed in the following host? ",
                         p.displayName)
               : Sprintf(
                     "Are you sure you want to destroy the %s container deployed on a host given in the "
                     "manifest? ",
                     p.displayName);
  } else {
    head =
        filterGiven
            ? Sprintf("Are you sure you want to %s the %s container deployed in the host? ", verb,
                      p.displayName)
            : Sprintf("Are you sure you want to %s the %s container deployed in host given in the manifest? ",
                      verb, p.displayName);
  }
  // The question, the host list and the prompt each start on a new line, and a space comes before
  // the prompt's line break.
  return "\n" + head + "\n" + hostList + " \nPlease confirm (y/n): ";
}

std::string ConfirmationHostList(const Product& p, const std::vector<lib::ContainerHost>& hosts) {
  return p.singular ? lib::GetSarnexHostsList(hosts) : lib::GetHostsList(hosts);
}

// Returns only when the change was accepted, either automatically or by the user. A failed read
// exits through Fatal, and a refusal exits with status 0.
void Confirm(const Product& p, Change c, bool filterGiven, const std::vector<lib::ContainerHost>& hosts) {
  const ChangeTexts t = TextsOf(p, c);
  if (lib::AcceptAllPrompts()) {
    FileLogger().Info().Msg(t.autoAccepted);
    return;
  }
  Result<bool> answer =
      lib::HandleUserPrompt(ConfirmationQuestion(p, c, filterGiven, ConfirmationHostList(p, hosts)));
  if (!answer.ok()) {
    const std::string audit = t.title + " command not executed. Reason: User response could not be read";
    // Singular products log this audit entry as an error with its cause, while others log it as
    // info without the cause.
    if (p.singular)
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

// The manifest-file, ip and quiet flags must already be registered on cmd, as AddHostFlags does.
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
  // node-number is looked up first because AddHostFlags registers it only for some products.
  const std::vector<std::string> nodes =
      cmd.LookupFlag("node-number") ? cmd.GetStringArray("node-number") : std::vector<std::string>{};
  ChangeRun run;
  run.hosts = SelectHosts(p, m->hosts, nodes, ips);
  if (run.hosts.empty()) {
    AuditLogger().Info().Msg(t.noHostAudit);
    Fatal(t.noHostFatal);
  }
  // Receives every host in the manifest, not the filtered ones. It is skipped for destroy.
  if (p.warnMultiple && c != Change::Destroy) p.warnMultiple(m->hosts);
  PrintNonSudoWarnings(*m, run.hosts);

  // Only the filters the product selects by count for the wording.
  const bool filterGiven = !ips.empty() || (!p.singular && !nodes.empty());
  // For a singular product, a given node number does not count as a filter, since SelectHosts
  // ignores it. The question then reads "in host given in the manifest".
  Confirm(p, c, filterGiven, run.hosts);

  run.quiet = cmd.GetBool("quiet");
  ApplyQuiet(run.quiet, run.hosts);
  // The manifest is moved last, because the earlier steps still read m->hosts.
  run.manifest = std::move(*m);
  return run;
}

// Exits with the product's "has failed" wording for this change, for example "Stopping X
// containers has failed".
void FailPass(const Product& p, Change c, const Error& err) {
  Fatal(TextsOf(p, c).passFailed, err);
}

}  // namespace quarn::cmd::product
