// A bounded pool of workers for jobs over many items (hosts, say): a fixed number
// of threads take item indexes from one queue until it is empty, and each item's
// result is kept at its index, so the caller reads them in item order whatever
// the order they finished in. No thread is started per item.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"

namespace quarn {

// At most `maxWorkers` threads (at least one) run `job(i)` for every i in
// [0, count); the result of item i is at index i. A job that throws gives its
// item the error "<what>" instead of ending the process. When the system refuses
// to start a thread, the workers already started (or, with none, the calling
// thread itself) take the remaining items: every item is run exactly once.
template <class R>
std::vector<Result<R>> RunBoundedPool(size_t count, size_t maxWorkers,
                                      const std::function<Result<R>(size_t)>& job) {
  std::vector<std::optional<Result<R>>> slots(count);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        slots[i].emplace(job(i));
      } catch (const std::exception& e) {
        slots[i].emplace(NewError(e.what()));
      } catch (...) {
        slots[i].emplace(NewError("unknown failure"));
      }
    }
  };

  const size_t wanted = std::min(std::max<size_t>(maxWorkers, 1), count);
  std::vector<std::thread> workers;
  try {
    workers.reserve(wanted);
    for (size_t k = 0; k < wanted; ++k) workers.emplace_back(work);
  } catch (const std::exception&) {
    // std::system_error (no thread) or std::bad_alloc: go on with what runs.
  }
  if (workers.empty()) work();
  for (std::thread& w : workers) w.join();

  std::vector<Result<R>> out;
  out.reserve(count);
  for (std::optional<Result<R>>& s : slots) out.push_back(std::move(*s));
  return out;
}

// The workers for hosts worked on at once: QUARN_HOST_WORKERS when it holds a
// whole number of at least one (read once), else 10.
size_t HostWorkers();

// Runs `job(i)` for every host index i in [0, count) on HostWorkers() workers,
// each job's console output kept in a capture of its own: host i's output is
// written once every earlier host is done (the host being printed writes straight
// to the console, spinner included), so the console shows, byte for byte, what a
// run of one host after another shows. With one worker (or one host) the jobs
// run one after another on the calling thread, without captures.
void RunHostsInOrder(size_t count, const std::function<void(size_t)>& job);

}  // namespace quarn
