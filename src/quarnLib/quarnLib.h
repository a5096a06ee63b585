// Console prompts, the progress spinner, host lists, log-bundle file names and the
// selection of hosts by label, node number and address.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.h"
#include "quarnLib/model.h"

namespace quarn::lib {

// ---- Prompts ------------------------------------------------------------------------

// Reads one answer word from the console: "y"/"yes" give "y", "n"/"no" give "n" (blanks
// around the word and letter case ignored). An empty line, a second word and the end of
// input are read errors; any other word is the error "invalid input".
Result<std::string> GetUserInputToProceed();

// Prints `prompt` unchanged, logs prompt and answer to the main log and returns whether
// the answer was yes. Does not consult AcceptAllPrompts(): callers that honour the
// auto-accept switch skip the call.
Result<bool> HandleUserPrompt(const std::string& prompt);

// ---- Spinner ------------------------------------------------------------------------

// An unbuffered queue of empty values with a non-blocking receive.
class StopQueue {
 public:
  // Blocks until a receiver has taken the value (and finished what it does on taking
  // it) or the queue is closed. Returns false when the queue was closed first.
  bool Send();
  // Takes a value that a sender is offering, without waiting. True when a value was
  // taken or the queue is closed; `onTaken` then runs before the sender is released.
  bool TryTake(const std::function<void()>& onTaken = nullptr);
  // Closes the queue: receivers see it as taken from now on, waiting senders return.
  void Close();
  bool IsClosed() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  uint64_t offered_ = 0;   // tickets handed out to senders
  uint64_t claimed_ = 0;   // tickets a receiver has taken
  uint64_t released_ = 0;  // tickets whose sender may return
};

// The queue that stops the spinner; an unbuffered queue exists from start-up.
std::shared_ptr<StopQueue> SpinnerStop();
// Stores `queue` as the spinner's stop queue.
void SetSpinnerStop(std::shared_ptr<StopQueue> queue);
// Stores a fresh queue as the spinner's stop queue and returns it.
std::shared_ptr<StopQueue> NewSpinnerStop();

// Starts the spinner and returns at once. It draws "<message>... <c>" over the line
// (console::PrintOver) every 100 ms until a value is taken from the queue then stored
// in SpinnerStop() (or that queue is closed), then draws "<message>....\n" over it and
// ends. Without a terminal only the last line is printed.
//   NewSpinnerStop(); StartSpinner("Loading"); ...work...; SpinnerStop()->Send();
void StartSpinner(const std::string& message);

// ---- Host lists and file names ------------------------------------------------------

// "ip : %s node-number : %d" per host, joined by "\n" (none after the last).
std::string GetHostsList(const std::vector<ContainerHost>& hosts);
// "ip : %s" per host, joined by "\n".
std::string GetSarnexHostsList(const std::vector<ContainerHost>& hosts);

// vpnserver.log.tar.gz + 10.0.0.5 -> vpnserver.10.0.0.5.log.tar.gz; "name" -> "name.10.0.0.5.".
std::string AddIPAddressToFilename(const std::string& fileName, const std::string& address);
// x.log.tar.gz -> x.log_YYYYMMDDhhmmss.tar.gz (local time of GetClock()). The four
// characters before the last extension (".tar") are replaced; a shorter name part is
// removed up to its start, never into the folder part.
std::string AddTimeStampToFilename(const std::string& fileName);

// The lines of `text` (split at "\n") at the given 1-based numbers, in the order given,
// out-of-range numbers skipped, joined by "\n".
std::string GetLinesFromString(const std::string& text, const std::vector<int>& lineNumbers);

// ---- Host selection -----------------------------------------------------------------

// The union of the hosts matching `labels` (comma-separated), `nodeNumbers` (each
// comma-separated numbers or "a-b" ranges) and `addresses` (each comma-separated), in
// that order, each address once. No selector at all keeps every host; a selector that is
// given but names nothing selects nothing. With `singleHost` only the first remains.
std::vector<ContainerHost> FilterHostsUnion(const std::vector<ContainerHost>& hosts,
                                            const std::string& labels,
                                            const std::vector<std::string>& nodeNumbers, bool singleHost,
                                            const std::vector<std::string>& addresses);
// The first host with each address, in the order of the addresses; an empty list keeps all.
std::vector<ContainerHost> FilterHosts(const std::vector<ContainerHost>& hosts,
                                       const std::vector<std::string>& addresses);
// The host at each 1-based position, in the order given; an empty list keeps all.
std::vector<ContainerHost> FilterNodeNumber(const std::vector<ContainerHost>& hosts,
                                            const std::vector<std::string>& nodeNumbers);
// The hosts whose Label equals `label`, in manifest order.
std::vector<ContainerHost> FilterByLabel(const std::vector<ContainerHost>& hosts, const std::string& label);
// The comma-separated items of all texts, trimmed, empty items dropped.
std::vector<std::string> ExpandCommaSeparated(const std::vector<std::string>& values);
// ExpandCommaSeparated with each "a-b" range replaced by its numbers, up to
// `hostCount`: the part of a range beyond it is dropped with one no-node
// warning, so that a huge range costs no more than the host list.
std::vector<std::string> ExpandNodeNumbers(const std::vector<std::string>& values, size_t hostCount);
// Debug line "<title> '<label>': [addr ...]".
void LogHostsWithLabel(const std::string& title, const std::string& label,
                       const std::vector<ContainerHost>& hosts);

}  // namespace quarn::lib
