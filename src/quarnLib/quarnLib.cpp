/*
 * Reads yes/no answers from the console, runs a console spinner whose stop signal passes through a
 * shared StopQueue, formats host lists and file names, and selects hosts by label, node number and
 * address. A caller stops a spinner by calling Send on SpinnerStop(). Send blocks until the
 * spinner's polling thread takes the ticket and has stopped the spinner, or until Close.
 * NewSpinnerStop and SetSpinnerStop swap the process-wide queue, and the polling thread reads it
 * afresh on each look. FilterHostsUnion merges the label, node-number and address selectors in
 * that order, keeping the first host seen for each address.
 */
#include "quarnLib/quarnLib.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <ctime>
#include <ostream>
#include <set>
#include <thread>
#include <utility>

#include "common/clock.h"
#include "common/console.h"
#include "common/format.h"
#include "common/strings.h"
#include "logging/logging.h"

namespace quarn::lib {

namespace {

// The same blanks that std::isspace accepts in the C locale.
constexpr std::string_view kBlanks = " \t\n\v\f\r";

// Always returns at least one piece: "" gives {""}, "a..b" gives {"a", "", "b"}, and a trailing
// separator gives a trailing empty piece.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  return out;
}

// A decimal integer: an optional sign, then digits, nothing else.
bool ParseDecimal(const std::string& text, long long& value) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Rejects a second sign such as "+-5"; blanks are never skipped, so " 5" also fails.
  if (s.empty() || s[0] == '+' || s[0] == '-') return false;
  unsigned long long magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  constexpr unsigned long long maxPositive = static_cast<unsigned long long>(LLONG_MAX);
  if (negative) {
    // The magnitude may be one larger than LLONG_MAX only when the number is negative;
    // "-9223372036854775808" is set directly to LLONG_MIN because that magnitude cannot be negated
    // as a long long.
    if (magnitude > maxPositive + 1) return false;
    value = magnitude == maxPositive + 1 ? LLONG_MIN : -static_cast<long long>(magnitude);
  } else {
    if (magnitude > maxPositive) return false;
    value = static_cast<long long>(magnitude);
  }
  return true;
}

}  // namespace

// ---- Prompts ------------------------------------------------------------------------

Result<std::string> GetUserInputToProceed() {
  // Exactly one word per line is accepted: a blank line is "unexpected newline" and "yes please"
  // is "expected newline". The word is compared case-insensitively, so "YES" returns "y".
  Result<std::string> line = console::ReadLine();
  Error readErr;
  std::string word;
  if (!line.ok()) {
    readErr = line.error();
  } else {
    std::string_view rest = *line;
    size_t b = rest.find_first_not_of(kBlanks);
    if (b == std::string_view::npos) {
      readErr = NewError("unexpected newline");
    } else {
      rest.remove_prefix(b);
      size_t e = rest.find_first_of(kBlanks);
      word = std::string(rest.substr(0, e));
      if (e != std::string_view::npos && rest.find_first_not_of(kBlanks, e) != std::string_view::npos) {
        readErr = NewError("expected newline");
      }
    }
  }
  if (readErr) {
    logging::MainLogger().Debug().Msgf("Error reading input: %v\n", readErr);
    return readErr;
  }
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (word == "y" || word == "yes") return std::string("y");
  if (word == "n" || word == "no") return std::string("n");
  logging::MainLogger().Debug().Msg("Invalid input.");
  return NewError("invalid input");
}

Result<bool> HandleUserPrompt(const std::string& prompt) {
  console::Out() << prompt << std::flush;
  logging::FileLogger().Info().Msgf("User prompt: %s", prompt);
  Result<std::string> answer = GetUserInputToProceed();
  if (!answer.ok()) return answer.error();
  logging::FileLogger().Info().Msgf("User response: %s", *answer);
  // Read and validation errors are passed through, so the caller must tell "no" apart from a
  // failed answer.
  return *answer == "y";
}

// ---- Spinner ------------------------------------------------------------------------

bool StopQueue::Send() {
  std::unique_lock<std::mutex> lock(mu_);
  if (closed_) return false;
  // Tickets order senders: offered_ counts senders, claimed_ counts takes, and released_ marks
  // tickets whose onTaken has finished.
  uint64_t ticket = offered_++;
  // Wakes when the ticket is released, or when the queue is closed and no taker has claimed this
  // ticket. A ticket already claimed waits for its release even after Close, so Send returns true
  // once onTaken has run.
  cv_.wait(lock, [&] { return released_ > ticket || (closed_ && claimed_ <= ticket); });
  return released_ > ticket;
}

bool StopQueue::TryTake(const std::function<void()>& onTaken) {
  uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!closed_) {
      // Never blocks: an open queue with no waiting sender yields false right away.
      if (claimed_ >= offered_) return false;
      ticket = claimed_++;
    } else if (claimed_ >= offered_) {
      // Closed with nobody offering: a receive from a closed queue succeeds at once.
      if (onTaken) onTaken();
      return true;
    } else {
      ticket = claimed_++;
    }
  }
  // Runs outside the lock so that a slow callback (stopping the spinner) does not hold up other
  // queue calls; the sender stays blocked until the release below.
  if (onTaken) onTaken();
  {
    std::lock_guard<std::mutex> g(mu_);
    released_ = std::max(released_, ticket + 1);
  }
  cv_.notify_all();
  return true;
}

void StopQueue::Close() {
  {
    std::lock_guard<std::mutex> g(mu_);
    closed_ = true;
  }
  // Wakes blocked senders so that those whose tickets nobody claimed return false.
  cv_.notify_all();
}

bool StopQueue::IsClosed() const {
  std::lock_guard<std::mutex> g(mu_);
  return closed_;
}

namespace {

struct SpinnerSlot {
  std::mutex mu;
  // Held by shared_ptr so that a caller still holding an old queue keeps it alive after
  // SetSpinnerStop replaces it.
  std::shared_ptr<StopQueue> queue = std::make_shared<StopQueue>();
};

SpinnerSlot& spinnerSlot() {
  static SpinnerSlot slot;
  return slot;
}

}  // namespace

std::shared_ptr<StopQueue> SpinnerStop() {
  SpinnerSlot& slot = spinnerSlot();
  std::lock_guard<std::mutex> g(slot.mu);
  return slot.queue;
}

void SetSpinnerStop(std::shared_ptr<StopQueue> queue) {
  // A null argument is replaced by a fresh queue, so SpinnerStop never returns null.
  if (!queue) queue = std::make_shared<StopQueue>();
  SpinnerSlot& slot = spinnerSlot();
  std::lock_guard<std::mutex> g(slot.mu);
  slot.queue = std::move(queue);
}

std::shared_ptr<StopQueue> NewSpinnerStop() {
  auto queue = std::make_shared<StopQueue>();
  SetSpinnerStop(queue);
  return queue;
}

void StartSpinner(const std::string& message) {
  const std::string last = message + "....\n";
  // A queue that is already closed (or offering) stops it before the first frame.
  if (SpinnerStop()->TryTake([&] { console::PrintOver(last); })) return;
  auto spinner =
      std::make_shared<console::Spinner>(console::SpinnerLook{message + "... ", true, last, "", last});
  spinner->Start();
  // The thread owns a shared_ptr to the spinner and ends only when a take succeeds on whichever
  // queue is installed at that look; a Send waits up to about one 100 ms poll.
  std::thread([spinner] {
    for (;;) {
      // Look at the queue stored now; no reference is kept between looks.
      if (SpinnerStop()->TryTake([&] { spinner->Stop(); })) return;
      GetClock().SleepFor(std::chrono::milliseconds(100));
    }
  }).detach();
}

// ---- Host lists and file names ------------------------------------------------------

std::string GetHostsList(const std::vector<ContainerHost>& hosts) {
  std::vector<std::string> lines;
  lines.reserve(hosts.size());
  // One line per host in manifest order, such as "ip : <address> node-number : 2"; an empty list
  // gives "".
  for (const auto& h : hosts) lines.push_back(Sprintf("ip : %s node-number : %d", h.Address, h.NodeNumber));
  return Join(lines, "\n");
}

std::string GetSarnexHostsList(const std::vector<ContainerHost>& hosts) {
  std::vector<std::string> lines;
  lines.reserve(hosts.size());
  for (const auto& h : hosts) lines.push_back(Sprintf("ip : %s", h.Address));
  return Join(lines, "\n");
}

std::string AddIPAddressToFilename(const std::string& fileName, const std::string& address) {
  // Inserts the address after the first dot-separated piece: "logs.tar.gz" becomes
  // "logs.<address>.tar.gz"; a name without a dot gets a trailing dot.
  std::vector<std::string> pieces = Split(fileName, '.');
  std::vector<std::string> rest(pieces.begin() + 1, pieces.end());
  return pieces[0] + "." + address + "." + Join(rest, ".");
}

std::string AddTimeStampToFilename(const std::string& fileName) {
  size_t sep = fileName.find_last_of("/\\");
  size_t base = sep == std::string::npos ? 0 : sep + 1;
  size_t dot = fileName.rfind('.');
  // Only a dot inside the last path component counts as the extension.
  size_t extStart = (dot == std::string::npos || dot < base) ? fileName.size() : dot;
  std::string ext = fileName.substr(extStart);
  // Drop the four characters before the extension (".tar"), never past the name's start.
  size_t cut = extStart >= base + 4 ? extStart - 4 : base;

  // The 14-digit stamp is local time: "dump.tar.gz" becomes "dump_<YYYYMMDDhhmmss>.tar.gz".
  std::time_t t = std::chrono::system_clock::to_time_t(GetClock().Now());
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  return fileName.substr(0, cut) + "_" + stamp + ".tar" + ext;
}

std::string GetLinesFromString(const std::string& text, const std::vector<int>& lineNumbers) {
  std::vector<std::string> lines = Split(text, '\n');
  std::vector<std::string> taken;
  for (int n : lineNumbers) {
    // Line numbers are 1-based; numbers out of range are skipped, while the given order and any
    // repeats are kept. Text ending in "\n" has an empty last line that can be taken.
    if (n >= 1 && static_cast<size_t>(n) <= lines.size()) taken.push_back(lines[n - 1]);
  }
  return Join(taken, "\n");
}

// ---- Host selection -----------------------------------------------------------------

std::vector<std::string> ExpandCommaSeparated(const std::vector<std::string>& values) {
  // Splits each value on commas and drops blank pieces: {"a, b", ",c"} gives {"a", "b", "c"}.
  std::vector<std::string> items;
  for (const auto& v : values) {
    for (const auto& part : Split(v, ',')) {
      std::string item = TrimSpace(part);
      if (!item.empty()) items.push_back(std::move(item));
    }
  }
  return items;
}

std::vector<std::string> ExpandNodeNumbers(const std::vector<std::string>& values, size_t hostCount) {
  std::vector<std::string> out;
  for (const auto& item : ExpandCommaSeparated(values)) {
    size_t dash = item.find('-');
    // Items without a dash, or starting with one such as "-3", pass through for FilterNodeNumber
    // to judge; "1-" fails the parse below and is skipped.
    if (dash == std::string::npos || dash == 0) {
      out.push_back(item);  // judged later as a single node number
      continue;
    }
    long long start = 0, end = 0;
    if (!ParseDecimal(item.substr(0, dash), start) || !ParseDecimal(item.substr(dash + 1), end) ||
        start < 1 || end < start) {
      logging::MainLogger().Warn().Msgf("Invalid node range %q, skipping", item);
      continue;
    }
    // Clips the range to the host count, so a huge range cannot make a huge loop. With 3 hosts,
    // "2-5" yields "2", "3" and a warning for "4-5"; "5-5" yields nothing and a warning for "5".
    const long long last =
        static_cast<unsigned long long>(end) > hostCount ? static_cast<long long>(hostCount) : end;
    for (long long n = start; n <= last; ++n) out.push_back(std::to_string(n));
    if (end > last) {
      const long long beyond = std::max(start, last + 1);
      const std::string part =
          beyond == end ? std::to_string(end) : std::to_string(beyond) + "-" + std::to_string(end);
      logging::MainLogger().Warn().Msgf(
          "Manifest file does not have a node for the input index: %s, Hence ignoring\n", part);
    }
  }
  return out;
}

void LogHostsWithLabel(const std::string& title, const std::string& label,
                       const std::vector<ContainerHost>& hosts) {
  std::vector<std::string> addresses;
  addresses.reserve(hosts.size());
  for (const auto& h : hosts) addresses.push_back(h.Address);
  logging::MainLogger().Debug().Msgf("%s '%s': %v", title, label, addresses);
}

// Exact, case-sensitive match, keeping manifest order.
std::vector<ContainerHost> FilterByLabel(const std::vector<ContainerHost>& hosts, const std::string& label) {
  std::vector<ContainerHost> out;
  for (const auto& h : hosts) {
    if (h.Label == label) out.push_back(h);
  }
  if (out.empty()) logging::MainLogger().Warn().Msgf("No hosts found with label %q in manifest", label);
  return out;
}

std::vector<ContainerHost> FilterHosts(const std::vector<ContainerHost>& hosts,
                                       const std::vector<std::string>& addresses) {
  // An empty list keeps every host; otherwise the result follows the order of the addresses, and a
  // repeated address is added again.
  if (addresses.empty()) return hosts;
  std::vector<ContainerHost> out;
  for (const auto& addr : addresses) {
    auto it =
        std::find_if(hosts.begin(), hosts.end(), [&](const ContainerHost& h) { return h.Address == addr; });
    if (it != hosts.end()) {
      logging::MainLogger().Debug().Msgf("IP %s is present in manifest\n", addr);
      out.push_back(*it);
    } else {
      logging::MainLogger().Warn().Msgf("IP %s is not present in manifest. Hence ignoring \n", addr);
    }
  }
  return out;
}

std::vector<ContainerHost> FilterNodeNumber(const std::vector<ContainerHost>& hosts,
                                            const std::vector<std::string>& nodeNumbers) {
  if (nodeNumbers.empty()) return hosts;
  std::vector<ContainerHost> out;
  for (const auto& text : nodeNumbers) {
    long long n = 0;
    if (!ParseDecimal(text, n)) {
      logging::MainLogger().Warn().Msgf("Invalid input index :%s, Hence ignoring", text);
      continue;
    }
    // Node n is hosts[n - 1] in manifest order; "0" and negative numbers get the missing-node
    // warning.
    if (n < 1 || static_cast<unsigned long long>(n) > hosts.size()) {
      logging::MainLogger().Warn().Msgf(
          "Manifest file does not have a node for the input index: %s, Hence ignoring\n", text);
      continue;
    }
    const ContainerHost& h = hosts[static_cast<size_t>(n - 1)];
    out.push_back(h);
    logging::FileLogger().Debug().Msgf("Node number %d corresponds to ip: %s", n, h.Address);
  }
  return out;
}

std::vector<ContainerHost> FilterHostsUnion(const std::vector<ContainerHost>& hosts,
                                            const std::string& labels,
                                            const std::vector<std::string>& nodeNumbers, bool singleHost,
                                            const std::vector<std::string>& addresses) {
  // With no selector every host is returned at once, so singleHost is not applied in that case.
  if (labels.empty() && nodeNumbers.empty() && addresses.empty()) return hosts;

  std::vector<ContainerHost> result;
  std::set<std::string> taken;
  auto add = [&](const std::vector<ContainerHost>& selected) {
    for (const auto& h : selected) {
      // Deduplicates by address, so a host matched by both a label and a node number appears once,
      // at its first position.
      if (taken.insert(h.Address).second) result.push_back(h);
    }
  };

  for (const auto& part : Split(labels, ',')) {
    std::string label = TrimSpace(part);
    if (label.empty()) continue;
    std::vector<ContainerHost> matches = FilterByLabel(hosts, label);
    LogHostsWithLabel("Hosts matching label", label, matches);
    add(matches);
  }

  // A selector that was given but expands to nothing selects nothing: the inner
  // selectors' "empty list keeps every host" must not turn it into all hosts.
  if (!nodeNumbers.empty()) {
    std::vector<std::string> numbers = ExpandNodeNumbers(nodeNumbers, hosts.size());
    if (!numbers.empty()) add(FilterNodeNumber(hosts, numbers));
  }
  if (!addresses.empty()) {
    std::vector<std::string> items = ExpandCommaSeparated(addresses);
    if (!items.empty()) add(FilterHosts(hosts, items));
  }

  // Keeps the first host in selector order: label matches come before node numbers, and node
  // numbers before addresses.
  if (singleHost && result.size() >= 2) {
    logging::MainLogger().Warn().Msg(
        "Multiple hosts matched the filter criteria. Using the first matching host and ignoring the others");
    result.resize(1);
  }
  return result;
}

}  // namespace quarn::lib
